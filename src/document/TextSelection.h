#pragma once

#include <QList>
#include <QRectF>
#include <QString>

namespace parvel {

// A passage of page text, such as one search match: for each page it runs through (in
// document order) the rectangles of its part of every line, in page space, and the text.
struct TextSelection {
    struct Part {
        int page = -1;
        QList<QRectF> lineRects;
        QString text;
        bool operator==(const Part&) const = default;
    };
    QList<Part> parts;

    bool isEmpty() const { return parts.isEmpty(); }
    // The union of the part's line rectangles on `page`; empty when the passage misses it.
    QRectF bounds(int page) const
    {
        QRectF united;
        for (const Part& part : parts) {
            if (part.page != page)
                continue;
            for (const QRectF& r : part.lineRects)
                united = united.isNull() ? r : united.united(r);
        }
        return united;
    }
    bool operator==(const TextSelection&) const = default;
};

} // namespace parvel
