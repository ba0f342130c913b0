#pragma once

// Shared by the files of src/pdf only.

#include "pdf/Context.h"

#include <QByteArray>

#include <mutex>

namespace parvel::pdf::detail {

struct DocumentData {
    pdf_document* doc = nullptr;
    // MuPDF documents are not thread-safe: every use holds this lock.
    std::recursive_mutex mutex;
    // Bumped by every change to the PDF, so that handles and caches can tell they are stale.
    quint64 changeCount = 0;

    ~DocumentData()
    {
        if (doc)
            pdf_drop_document(ctx(), doc);
    }
};

using Lock = std::lock_guard<std::recursive_mutex>;

} // namespace parvel::pdf::detail

namespace parvel::pdf::detail {

// A page is known by its object number, which stays the same while the page is out of the page
// tree (held for undo) and after it is put back.
struct PageRef {
    std::shared_ptr<DocumentData> doc;
    int num = 0;
};

// The page's dictionary. Call with the document locked; the result is borrowed.
pdf_obj* pageObject(const PageRef& ref);

} // namespace parvel::pdf::detail
