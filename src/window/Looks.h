#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QStringList>

class QLabel;
class QPainter;
class QWidget;

namespace parvel {

// Drawing helpers shared by the button and panel looks.

// The interface font at `size` (in the screen's logical pixels, the unit the looks are given in).
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);

// A rounded rectangle; a capsule when the radius reaches half the height.
QPainterPath roundedRect(const QRectF& rect, qreal radius);

// A soft shadow under `shape`: `color` (its alpha included) spread over about `blur` pixels and
// moved by `offset`. Drawn as stacked translucent outlines, which is cheap and close to a blur.
void paintShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, qreal blur,
                 QPointF offset);

// `text` wrapped to `width` in `font`, at most `maxLines` lines: when it goes on past them, the
// last line shown ends in "…".
QStringList clampedLines(const QString& text, const QFont& font, qreal width, int maxLines);

// A plain-text label in the interface font at `size`, its text in `color`.
QLabel* plainLabel(const QString& text, qreal size, const QColor& color, QWidget* parent,
                   QFont::Weight weight = QFont::Normal);
// A row of a symbol and a wrapping plain-text label in `color`, the symbol by the label's first
// line; the label is given back through `label`.
QWidget* symbolRow(const QString& symbol, const QColor& color, qreal size, QWidget* parent,
                   QLabel** label);

} // namespace parvel
