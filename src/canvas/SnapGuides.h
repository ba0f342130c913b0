#pragma once

#include "pdf/Page.h"
#include "pdf/TextPage.h"

#include <QList>
#include <QRectF>

#include <optional>
#include <utility>

namespace parvel {

// Snapping of a dragged rectangle to the lines around it: the page's centre lines, the text
// blocks, the text lines and their column, and the other annotations.
namespace snapping {

// Lines a dragged rectangle may snap to, page space: x values are vertical lines, y values
// horizontal ones. Their order matters only for ties.
struct Candidates {
    QList<double> xs;
    QList<double> ys;
};

// What snapping found: at most one vertical and one horizontal guide, and the offset that
// brings the rectangle onto them (0 where nothing snapped).
struct Result {
    QList<double> xs;
    QList<double> ys;
    double dx = 0;
    double dy = 0;
    bool operator==(const Result&) const = default;
};

// How far snapping reaches, page points: 8 screen points at any zoom, the scale taken as at
// least 0.1.
double threshold(double scaleFactor);

// The smallest difference candidate − moving whose size is below the threshold, with its
// candidate; the first found on a tie (moving values first, then candidates in order).
std::optional<std::pair<double, double>>
closestSnap(const QList<double>& moving, const QList<double>& candidates, double threshold);

// Adds the text line rectangles' edges and, when there are any, the column's left and right
// edge and its centre.
void addTextLines(Candidates& candidates, const QList<QRectF>& lines);
// Adds a rectangle's left, centre and right, and its top and bottom.
void addRect(Candidates& candidates, const QRectF& r);

// Snaps `moved` (its left, centre and right; its top, centre and bottom) to the candidates.
Result snap(const Candidates& candidates, const QRectF& moved, double scaleFactor);

// The page's text line rectangles (page space): lines wider than 4 and taller than 2 points,
// at most the first 400. Kept per page, by the page's document and object number, and read
// again when the page's annotation count plus text length changes; more than 50 pages kept
// empties the store. `text` is the page's text as the caller already holds it. Main thread only.
QList<QRectF> textLineRects(const pdf::Page& page, const pdf::TextPage& text);
// How many pages the store holds (tests).
int cachedPages();
constexpr int maxLineRects = 400;
constexpr int maxCachedPages = 50;

} // namespace snapping

} // namespace parvel
