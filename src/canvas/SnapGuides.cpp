/*
 * Gathers the lines a dragged rectangle can stick to and finds the nearest one on each axis. A
 * Candidates is filled through addTextLines() and addRect(), then snap() runs closestSnap() once
 * for x and once for y, so one axis can snap without the other. textLineRects() yields rectangles
 * fit for addTextLines() and keeps them in one store shared by the whole program, without a lock.
 */
#include "canvas/SnapGuides.h"

#include "pdf/Annotation.h"
#include "pdf/Document.h"
#include "pdf/TextPage.h"
#include "platform/Failure.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace parvel::snapping {

double threshold(double scaleFactor)
{
    // Scale 2 gives 4 page points and scale 0.5 gives 16. The floor caps the reach at 80 and
    // avoids dividing by zero.
    return 8.0 / std::max(0.1, scaleFactor);
}

std::optional<std::pair<double, double>> closestSnap(const QList<double>& moving,
                                                     const QList<double>& candidates, double t)
{
    std::optional<std::pair<double, double>> best;
    for (const double m : moving) {
        for (const double c : candidates) {
            const double d = c - m;
            // Both comparisons are strict: a difference equal to the threshold doesn't snap, and
            // an equal distance keeps the earlier pair. Moving 100 and 200 against 103 and 198
            // with threshold 8 first finds 3, then settles on -2 with 198.
            if (std::abs(d) < t && (!best || std::abs(d) < std::abs(best->first)))
                best = std::pair(d, c);
        }
    }
    return best;
}

void addTextLines(Candidates& candidates, const QList<QRectF>& lines)
{
    if (lines.isEmpty())
        return;
    double left = lines.first().left(), right = lines.first().right();
    for (const QRectF& r : lines) {
        candidates.xs << r.left() << r.right();
        candidates.ys << r.bottom() << r.top();
        left = std::min(left, r.left());
        right = std::max(right, r.right());
    }
    // Lines from 50 to 300 and from 60 to 280 make a column from 50 to 300 with its centre at 175.
    candidates.xs << left << right << (left + right) / 2;
}

void addRect(Candidates& candidates, const QRectF& r)
{
    candidates.xs << r.left() << r.center().x() << r.right();
    candidates.ys << r.bottom() << r.top();
}

Result snap(const Candidates& candidates, const QRectF& moved, double scaleFactor)
{
    const double t = threshold(scaleFactor);
    Result result;
    // Page space has y up: the rectangle's top is its larger y.
    const QList<double> mx{moved.left(), moved.center().x(), moved.right()};
    const QList<double> my{moved.bottom(), moved.center().y(), moved.top()};
    // A rectangle from x 97 to 197 with a candidate at 100 and scale 1 gets dx 3 and a guide at
    // 100.
    if (const auto x = closestSnap(mx, candidates.xs, t)) {
        result.dx = x->first;
        result.xs = {x->second};
    }
    if (const auto y = closestSnap(my, candidates.ys, t)) {
        result.dy = y->first;
        result.ys = {y->second};
    }
    return result;
}

namespace {

struct PageKey {
    quint64 document = 0;
    int object = 0;
    bool operator==(const PageKey&) const = default;
};

size_t qHash(const PageKey& key, size_t seed = 0)
{
    // Must cover the same fields as the comparison, or equal keys could land in different buckets.
    return qHashMulti(seed, key.document, key.object);
}

struct Entry {
    // A real stamp is the sum of two sizes, so it is never negative.
    qsizetype stamp = -1;
    QList<QRectF> rects;
};

QHash<PageKey, Entry>& store()
{
    static QHash<PageKey, Entry> entries;
    return entries;
}

} // namespace

QList<QRectF> textLineRects(const pdf::Page& page, const pdf::TextPage& text)
{
    if (page.isNull())
        return {};
    try {
        // Cheap to compare and changes with what moves lines: a rewrite of the page's text, or an
        // annotation added or taken away.
        const qsizetype stamp = pdf::annotations(page).size() + text.text().size();
        // Object numbers repeat between documents, so the document's serial is part of the key.
        const PageKey key{page.document().serial(), page.objectNumber()};
        auto& entries = store();
        const auto it = entries.constFind(key);
        if (it != entries.cend() && it->stamp == stamp)
            return it->rects;
        const QRectF crop = page.cropBox();
        QList<QRectF> rects;
        for (const pdf::TextLine& line : text.lines()) {
            // A line wholly outside the crop box becomes an empty rectangle and fails the size
            // test.
            const QRectF r = line.rect.intersected(crop);
            if (r.width() > 4 && r.height() > 2)
                rects.append(r);
            if (rects.size() == maxLineRects)
                break;
        }
        // Tested before the insert, so the store can reach 51 pages; the next reading empties it
        // and leaves only its own page.
        if (entries.size() > maxCachedPages)
            entries.clear();
        entries.insert(key, Entry{stamp, rects});
        return rects;
    } catch (const Failure&) {
        // Nothing was stored, so the next call tries again.
        return {};
    }
}

int cachedPages()
{
    return int(store().size());
}

} // namespace parvel::snapping
