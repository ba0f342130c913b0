#pragma once

// Internal to src/pdf: a second reading of a document's file for the work that decodes a page's
// content (recording its drawing, reading its text).

#include "pdf/Internal.h"

#include <memory>
#include <mutex>

namespace parvel::pdf::detail {

struct SideReading;

// One page of the side reading of its document: the document opened a second time from the same
// file (or bytes), which has a lock of its own. Decoding a page's content can take as long as its
// limits allow (a hostile picture decodes for seconds); done on the document itself, it would hold
// the document's lock that long, and the window's thread, which reads page sizes and the like
// under that lock, would wait for it. While the document is unchanged since it was read, the side
// reading shows the same pages, and the decoding holds only the side reading's lock.
//
// The page is loaded (null when the document changed since it was read, or the side reading
// doesn't give the same page) and the side reading's lock held while this lives. Never take the
// document's lock while one lives: the document's lock is always taken first. Throws nothing.
class SidePage {
public:
    explicit SidePage(const PageRef& ref);
    ~SidePage();
    SidePage(const SidePage&) = delete;
    SidePage& operator=(const SidePage&) = delete;

    pdf_page* get() const { return m_page; }
    explicit operator bool() const { return m_page != nullptr; }

private:
    std::shared_ptr<SideReading> m_side;
    std::unique_lock<std::mutex> m_lock;
    pdf_page* m_page = nullptr;
};

// Whether the document is unchanged since it was read, so that its file still shows it. Call
// locked.
bool unchangedSinceRead(DocumentData& data);

} // namespace parvel::pdf::detail
