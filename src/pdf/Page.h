#pragma once

#include "pdf/Geometry.h"

#include <QSizeF>
#include <QString>
#include <QTransform>

#include <memory>

namespace parvel::pdf {

class Document;
namespace detail {
struct DocumentData;
struct PageRef;
} // namespace detail

// One page object. It keeps its identity while it is removed from its document and put back,
// so a page held for undo is the same page, annotations included. A default-constructed Page
// is null.
class Page {
public:
    Page() = default;

    bool isNull() const { return !m_ref; }
    explicit operator bool() const { return m_ref != nullptr; }
    bool operator==(const Page& other) const;

    Document document() const;
    int index() const; // -1 while the page is not in its document's page tree
    // The page dictionary's object number: with Document::serial(), a key that outlives
    // reordering and never depends on where anything sits in memory.
    int objectNumber() const;
    // The document's change count (Document::changeCount) when this page itself last changed:
    // its content, resources, annotations, widgets, boxes or rotation. 0 when it hasn't since
    // the document was opened.
    quint64 lastChange() const;

    QRectF mediaBox() const;
    QRectF cropBox() const; // the media box when the page has none
    int rotation() const;   // 0, 90, 180 or 270

    // Setting a box or the rotation writes it on the page itself, so that pages sharing an
    // inherited value keep theirs. The crop box is clipped to the media box; an empty rectangle
    // removes the crop box. The rotation is normalised to 0, 90, 180 or 270 (any multiple of
    // 90 is accepted).
    void setMediaBox(const QRectF& box);
    void setCropBox(const QRectF& box);
    void setRotation(int degrees);

    // The page's text in reading order, lines separated by newlines.
    QString text() const;

    // The share of the page (0 to 1) that its largest picture covers, as its content draws
    // it; 0 for a page without pictures. Pictures are placed, not decoded. Throws Error.
    double pictureCoverage() const;

    // Maps PDF user space to MuPDF's device space for this page (origin at the top left of the
    // rotated crop box, y down, one unit per point), and back.
    QTransform userToDevice() const;

    // For the other files of this layer.
    const std::shared_ptr<detail::PageRef>& ref() const { return m_ref; }
    explicit Page(std::shared_ptr<detail::PageRef> ref) : m_ref(std::move(ref)) {}

private:
    std::shared_ptr<detail::PageRef> m_ref;
};

} // namespace parvel::pdf
