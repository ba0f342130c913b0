#pragma once

#include <QList>
#include <QRectF>
#include <QString>

namespace parvel {

// A text selection of a page view: a passage that runs through pages in document order. For each
// page it keeps the selected characters' range, the rectangles of the selected part of every
// line (PDF user space) and the text. A value: it does not change when the view does.
class PageSelection {
public:
    struct PagePart {
        int page = -1;
        int from = 0; // first selected character of the page
        int to = 0;   // one past the last
        QList<QRectF> lineRects;
        QString text;

        bool operator==(const PagePart&) const = default;
    };

    PageSelection() = default;
    explicit PageSelection(QList<PagePart> parts) : m_parts(std::move(parts)) {}

    bool isEmpty() const { return m_parts.isEmpty(); }
    const QList<PagePart>& parts() const { return m_parts; }
    QList<int> pages() const;
    // The selected text; lines are joined by line breaks.
    QString string() const;
    // The selected part of each line on `page`, or none when the page has no part.
    QList<QRectF> lineRects(int page) const;
    // The union of the line rectangles on `page` (an empty rectangle when it has none).
    QRectF bounds(int page) const;

    bool operator==(const PageSelection&) const = default;

private:
    QList<PagePart> m_parts;
};

} // namespace parvel
