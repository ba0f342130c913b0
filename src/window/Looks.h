#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QStringList>

class QPainter;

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

} // namespace parvel
