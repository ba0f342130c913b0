#pragma once

#include "pdf/Error.h"
#include "pdf/Geometry.h"
#include "pdf/Page.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace parvel::pdf {

namespace detail {
struct DocumentData;
}

// A PDF document. Copies of a Document refer to the same document (like every handle of this
// layer). All calls are safe from any thread: each holds the document's lock.
class Document {
public:
    Document() = default;

    // Throws Error: Kind::NotAPDF, Kind::Damaged, Kind::NeedsPassword (no or an empty password
    // given for a protected file) or Kind::WrongPassword.
    static Document open(const QString& path, const QString& password = {});
    static Document openData(const QByteArray& bytes, const QString& password = {});
    // A new document with no pages.
    static Document create();

    bool isNull() const { return !d; }
    explicit operator bool() const { return d != nullptr; }
    bool operator==(const Document& other) const { return d == other.d; }

    int pageCount() const;
    Page page(int index) const; // throws Error for an index out of range
    QList<Page> pages() const;
    int indexOf(const Page& page) const; // -1 when the page is not in this document

    // Adds a blank page of the given size (points) at `index` (pageCount() appends).
    Page insertBlankPage(int index, QSizeF size);

    // Counts every change made through this layer.
    quint64 changeCount() const;

    // For the other files of this layer.
    const std::shared_ptr<detail::DocumentData>& data() const { return d; }
    explicit Document(std::shared_ptr<detail::DocumentData> data) : d(std::move(data)) {}

private:
    std::shared_ptr<detail::DocumentData> d;
};

} // namespace parvel::pdf
