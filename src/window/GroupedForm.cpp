/*
 * Lays out a scrolling form as a column of titled cards with footers between them. A stretch at
 * the end of the column takes up spare height, and sections and footers are inserted just before
 * it, so they appear in the order of the calls. Callers fill a section through the layout they get
 * back, and the static helpers supply matching quiet labels.
 */
#include "window/GroupedForm.h"

#include "platform/Palette.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace parvel {
namespace {

// The card is painted rather than styled so that it follows the desktop between light and dark.
class SectionCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        // Half a pixel inwards, so that the one-pixel outline lies on whole pixels and isn't cut
        // off at the widget's edge.
        card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(card, Palette::card.resolve(palette()));
        painter.setPen(QPen(Palette::hairline.resolve(palette()), 1));
        painter.drawPath(card);
    }
};

} // namespace

GroupedForm::GroupedForm(QWidget* parent)
    : QScrollArea(parent), m_content(new QWidget(this)), m_column(new QVBoxLayout(m_content))
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    m_column->setContentsMargins(20, 6, 20, 16);
    m_column->setSpacing(6);
    // Must stay the last item: the other methods insert at count() - 1 and rely on finding it
    // there.
    m_column->addStretch(1);
    setWidget(m_content);
}

// Returns the empty layout inside the new card, which owns it. In a new form the gap goes to 0,
// the title to 1 and the card to 2, with the stretch moving to 3; without a header the card goes
// to 1.
QVBoxLayout* GroupedForm::addSection(const QString& header, bool rowMargins)
{
    const int at = m_column->count() - 1; // before the stretch
    int next = at;
    m_column->insertSpacing(next++, 10);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, m_content);
        QFont font = title->font();
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        m_column->insertWidget(next++, title);
    }
    auto* card = new SectionCard(m_content);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(rowMargins ? QMargins(12, 8, 12, 8) : QMargins());
    rows->setSpacing(rowMargins ? 6 : 0);
    m_column->insertWidget(next, card);
    return rows;
}

void GroupedForm::addFooter(QWidget* footer)
{
    footer->setContentsMargins(4, 0, 4, 0);
    m_column->insertWidget(m_column->count() - 1, footer);
}

// The parent must not be null, as its palette gives the color. The color is fixed at creation.
QLabel* GroupedForm::secondaryLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(Palette::muted.resolve(parent->palette()).name()));
    return label;
}

QLabel* GroupedForm::captionLabel(const QString& text, QWidget* parent)
{
    QLabel* label = secondaryLabel(text, parent);
    label->setFont(captionFont(parent));
    label->setWordWrap(true);
    return label;
}

// Expects a font sized in points: 10 points become 8.5. For a font sized in pixels, pointSizeF()
// is -1.
QFont GroupedForm::captionFont(const QWidget* widget)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

} // namespace parvel
