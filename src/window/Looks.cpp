/*
 * Builds fonts, wrapped text, shapes, shadows and labels from the values passed in, with no state
 * kept between calls. The labels take their font from systemFont(), and symbolRow() makes its text
 * through plainLabel(). paintShadow() saves and restores the painter, so a caller can draw on with
 * its own pen and hints.
 */
#include "window/Looks.h"

#include "platform/Symbols.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace parvel {

QFont systemFont(qreal size, QFont::Weight weight)
{
    QFont font;
    // Whole pixels, at least 1, because Qt rejects a pixel size of zero or less: 11.5 becomes 12
    // and 0.2 becomes 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(weight);
    return font;
}

QStringList clampedLines(const QString& text, const QFont& font, qreal width, int maxLines)
{
    QStringList lines;
    if (maxLines < 1 || text.isEmpty())
        return lines;
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 1));
        const int end = line.textStart() + line.textLength();
        // With maxLines 2, this holds on the second line if text remains after it. simplified()
        // turns line breaks in the rest into spaces, so that it can be cut as one line.
        if (lines.size() == maxLines - 1 && end < text.size()) {
            // The last line there is room for takes the rest of the text, cut to fit.
            lines << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QPainterPath roundedRect(const QRectF& rect, qreal radius)
{
    // Half the shorter side is the limit: a 100 by 20 rectangle asked for radius 50 gets 10, a
    // capsule.
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

void paintShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, qreal blur,
                 QPointF offset)
{
    if (color.alpha() == 0 || blur <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPainterPath moved = shape.translated(offset);
    // Rings from the outside in; each adds a little, so the edge fades out over `blur` pixels.
    const int steps = std::max(2, static_cast<int>(std::ceil(blur / 2)));
    QColor layer = color;
    layer.setAlphaF(color.alphaF() / steps);
    // For blur 8 there are 4 layers with stroke widths 8, 6, 4 and 2, each at a quarter of the
    // alpha. A stroke straddles the outline, so the widest reaches 4 px out; united() fills the
    // inside, where all four layers overlap.
    for (int i = steps; i >= 1; --i) {
        QPainterPathStroker stroker;
        stroker.setWidth(blur * i / steps);
        stroker.setJoinStyle(Qt::RoundJoin);
        painter.fillPath(stroker.createStroke(moved).united(moved), layer);
    }
    painter.restore();
}

QLabel* plainLabel(const QString& text, qreal size, const QColor& color, QWidget* parent,
                   QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    // Without this Qt guesses the format, and text that looks like markup would be rendered as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QWidget* symbolRow(const QString& symbol, const QColor& color, qreal size, QWidget* parent,
                   QLabel** label)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel(row);
    const int side = int(size + 2);
    icon->setPixmap(Symbols::icon(symbol, color).pixmap(side, side));
    layout->addWidget(icon, 0, Qt::AlignTop);
    QLabel* text = plainLabel(QString(), size, color, row);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    if (label)
        *label = text;
    return row;
}

} // namespace parvel
