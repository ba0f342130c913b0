/*
 * Builds and paints a row of round colour buttons. The row holds the current colour, and each
 * button reads it through a pointer when painting, so no button stores whether it wears the ring.
 * A palette click only calls the pick function; the ring moves when the parent answers with
 * setColor, which stores the colour and repaints the buttons.
 */
#include "inspector/Swatches.h"

#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/ColorNames.h"
#include "window/ColorPanel.h"

#include <QAbstractButton>

#include <QConicalGradient>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace parvel {

namespace {

// Decides both what a button paints and which test gives it the ring.
enum class Kind { none, palette, another };

constexpr int area = 26;
constexpr int disc = 18;

// One round swatch: a 26 px ring area around an 18 px disc with a faint outline.
class SwatchButton : public QAbstractButton {
public:
    SwatchButton(Kind kind, QColor color, const Swatches* row, QWidget* parent)
        : QAbstractButton(parent), m_kind(kind), m_color(std::move(color)), m_row(row)
    {
        // A narrow panel may squeeze the ring area down to the disc and its ring, never the disc.
        setMinimumSize(disc + 4, area);
        setMaximumSize(area, area);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }

    // Worked out afresh on each call from the row's colour. In a row without the clear swatch, a
    // clear colour does not ring the last button either, because isCustom rejects it.
    bool ringed() const
    {
        const QColor current = m_row->color();
        switch (m_kind) {
        case Kind::none:
            return colorsMatch(current, QColor(Qt::transparent));
        case Kind::palette:
            return colorsMatch(current, m_color);
        case Kind::another:
            return Swatches::isCustom(current);
        }
        return false;
    }

protected:
    bool hitButton(const QPoint& pos) const override
    {
        // The circle of the ring area takes the click.
        const QPointF d = QPointF(pos) - QRectF(rect()).center();
        const qreal radius = side() / 2.0;
        // In a 26 px square the radius is 13: a click at (2, 2) is 11 px off on both axes, 242
        // against 169, and misses.
        return d.x() * d.x() + d.y() * d.y() <= radius * radius;
    }

    // The preferred width is the full ring area; the layout may shrink it to the minimum of 22.
    QSize sizeHint() const override { return {area, area}; }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal edge = side();
        // The square is centred, so a button squeezed to 22 by 26 gets an edge of 22 with 2 px
        // free above and below.
        const QRectF full(QRectF(rect()).center() - QPointF(edge, edge) / 2, QSizeF(edge, edge));
        if (ringed()) {
            painter.setPen(QPen(Palette::accent.resolve(palette()), 2));
            painter.setBrush(Qt::NoBrush);
            // Drawn 1 px inside, half the pen's width, so the stroke is not cut off at the
            // widget's edge.
            painter.drawEllipse(full.adjusted(1, 1, -1, -1));
        }
        // Keeps the disc at 18 px whatever the edge: the inset is 4 at an edge of 26 and 2 at 22.
        const qreal inset = (edge - disc) / 2.0;
        const QRectF content = full.adjusted(inset, inset, -inset, -inset);
        QPainterPath circle;
        circle.addEllipse(content);
        // paintContent may move and turn the painter, and the clip would cut the outline; restore
        // undoes both before the outline is drawn.
        painter.save();
        painter.setClipPath(circle);
        paintContent(painter, content);
        painter.restore();
        painter.setPen(QPen(QColor(0, 0, 0, 36), 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(content.adjusted(0.25, 0.25, -0.25, -0.25));
    }

private:
    int side() const { return std::min({width(), height(), area}); }

    void paintContent(QPainter& painter, const QRectF& content)
    {
        switch (m_kind) {
        case Kind::none: {
            painter.fillRect(content, Qt::white);
            // A red slash: a 1.5 px bar across the disc's full height, turned 45 degrees.
            painter.translate(content.center());
            painter.rotate(45);
            // The origin is now the disc's centre, so the bar is given around zero. Turned
            // clockwise, it runs from lower left to upper right.
            painter.fillRect(QRectF(-0.75, -content.height() / 2, 1.5, content.height()),
                             QColor(0xE5322D));
            return;
        }
        case Kind::palette:
            painter.fillRect(content, m_color);
            return;
        case Kind::another:
            // A custom colour replaces the rainbow, so the last button shows the colour in use.
            if (Swatches::isCustom(m_row->color())) {
                painter.fillRect(content, m_row->color());
                return;
            }
            paintRainbow(painter, content);
            return;
        }
    }

    void paintRainbow(QPainter& painter, const QRectF& content)
    {
        QConicalGradient rainbow(content.center(), 90);
        // Red stands at both ends so the circle closes without a seam. The seven stops lie a sixth
        // apart.
        const QList<QColor> hues = {Qt::red,  QColor(255, 149, 0),  Qt::yellow, QColor(52, 199, 89),
                                    Qt::blue, QColor(175, 82, 222), Qt::red};
        for (int i = 0; i < hues.size(); ++i)
            rainbow.setColorAt(static_cast<qreal>(i) / (hues.size() - 1), hues[i]);
        painter.fillRect(content, rainbow);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::surface.resolve(palette()));
        // Leaves a 3.5 px band of the rainbow: on the 18 px disc the hole is 11 px wide and the
        // plus gets 9.
        painter.drawEllipse(content.adjusted(3.5, 3.5, -3.5, -3.5));
        Symbols::icon(QStringLiteral("plus"), Palette::ink2)
            .paint(&painter, content.adjusted(4.5, 4.5, -4.5, -4.5).toRect());
    }

    Kind m_kind;
    QColor m_color;
    // The row is also the button's parent and owns it, not the other way round.
    const Swatches* m_row;
};

} // namespace

Swatches::Swatches(const QColor& color, bool allowNone, Pick pick, QWidget* parent)
    : QWidget(parent), m_color(color), m_allowNone(allowNone), m_pick(std::move(pick))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    // Appends to m_buttons in call order, which is the index isRinged takes: with the clear swatch
    // allowed, index 0 is clear, otherwise it is the first palette colour.
    const auto add = [this, row](Kind kind, const QColor& swatch, const QString& tip,
                                 std::function<void()> click) {
        auto* button = new SwatchButton(kind, swatch, this, this);
        button->setToolTip(tip);
        connect(button, &QAbstractButton::clicked, this, std::move(click));
        row->addWidget(button, 0, Qt::AlignVCenter);
        m_buttons << button;
    };
    if (m_allowNone) {
        const QColor clear(Qt::transparent);
        add(Kind::none, clear, colorName(clear), [this, clear] { m_pick(clear); });
    }
    for (const QColor& swatch : swatchColors())
        add(Kind::palette, swatch, colorName(swatch), [this, swatch] { m_pick(swatch); });
    // m_color is read at the click, so the panel opens with the current colour and not the one
    // from construction.
    add(Kind::another, QColor(), tr("Another colour…"),
        [this] { ColorPanel::open(m_color, m_pick); });
    row->addStretch(1);
}

void Swatches::setColor(const QColor& color)
{
    m_color = color;
    update();
    // More than one button can change: one loses the ring, another gains it, and the last may
    // change its filling.
    for (QAbstractButton* button : m_buttons)
        button->update();
}

// When no swatch matches, the alpha decides: 2 of 255 is about 0.008 and counts as clear, 3 is
// about 0.012 and counts as custom.
bool Swatches::isCustom(const QColor& color)
{
    for (const QColor& swatch : swatchColors()) {
        if (colorsMatch(color, swatch))
            return false;
    }
    return color.isValid() && color.alphaF() > 0.01f;
}

bool Swatches::isRinged(int index) const
{
    if (index < 0 || index >= m_buttons.size())
        return false;
    // The cast holds because add puts nothing but SwatchButton objects into the list.
    return static_cast<const SwatchButton*>(m_buttons[index])->ringed();
}

} // namespace parvel
