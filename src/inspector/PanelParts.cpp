/*
 * Builds labels, titled sections, busy bars and custom-painted buttons from the shared palette and
 * interface font. The painted widgets resolve their colours in each paint, while a label's colour
 * is resolved once, when it is made. WrapButton derives its height, its preferred size and its
 * painting from one text width, so those calculations must stay in step. StepRow joins a painted
 * badge to a heading and an empty layout that the caller fills.
 */
#include "inspector/PanelParts.h"

#include "document/DocState.h"
#include "platform/Symbols.h"
#include "window/Looks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace parvel {

QLabel* panelLabel(const QString& text, qreal size, const DynamicColor& colour, QWidget* parent,
                   bool wrap, QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(size, weight));
    label->setWordWrap(wrap);
    QPalette p = label->palette();
    // The colour is fixed here for the palette of the moment; the label keeps it until its palette
    // is set again.
    p.setColor(QPalette::WindowText, colour.resolve(label->palette()));
    label->setPalette(p);
    return label;
}

// The returned layout already holds the title, so what the caller adds lands below it. The column
// takes ownership of the layout, while the title label belongs to parent.
QVBoxLayout* panelSection(QVBoxLayout* column, const QString& title, QWidget* parent)
{
    auto* stack = new QVBoxLayout;
    stack->setSpacing(7);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(
        panelLabel(title.toUpper(), 11, Palette::muted, parent, false, QFont::DemiBold));
    column->addLayout(stack);
    return stack;
}

QProgressBar* busyIndicator(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("busyIndicator"));
    // An empty range from 0 to 0 makes the bar run without showing a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(60, 6);
    return bar;
}

QProgressBar* busyIndicator(DocState& state, QWidget* parent)
{
    QProgressBar* bar = busyIndicator(parent);
    // busyChanged only reports later changes, so the present state is applied first. With the bar
    // as the connection's context, the handler goes away when the bar is deleted.
    bar->setVisible(state.busy());
    QObject::connect(&state, &DocState::busyChanged, bar,
                     [bar, &state] { bar->setVisible(state.busy()); });
    return bar;
}

// The toggle's state is set only here: a click emits the usual button signals but does not flip
// m_on. The tip also serves as the accessible name and as the source of the fallback letter.
SymbolToggle::SymbolToggle(const QString& symbol, const QString& tip, bool on, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_on(on)
{
    setToolTip(tip);
    setAccessibleName(tip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(30, 26);
}

void SymbolToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush((m_on ? Palette::accentSoft : Palette::hoverFill).resolve(palette()));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    const QColor fg = (m_on ? Palette::accent : Palette::ink2).resolve(palette());
    const int side = 14;
    // The symbol is rendered in device pixels and drawn into a 14-unit square, so at a pixel ratio
    // of 2 a 28-pixel image stays sharp.
    const QImage image = Symbols::image(m_symbol, int(side * devicePixelRatioF()), fg);
    if (!image.isNull()) {
        painter.drawImage(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side),
                          image);
    } else {
        // Without an image for the symbol, the tip's first letter stands in, so the button is not
        // left blank.
        painter.setPen(fg);
        painter.setFont(systemFont(13, QFont::DemiBold));
        painter.drawText(rect(), Qt::AlignCenter, toolTip().left(1));
    }
}

WrapButton::WrapButton(const QString& text, const DynamicColor& fill, const DynamicColor& fg,
                       QWidget* parent)
    : QAbstractButton(parent), m_fill(fill), m_fg(fg)
{
    setText(text);
    setFont(systemFont(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(14, 14));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Layouts ask for heightForWidth through this flag, which lets a narrower column give the
    // button more lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Takes off 16 for the side margins, and 20 more for a 14-wide icon with its gap of 6: a width of
// 200 leaves 184 for plain text and 164 beside an icon. The floor of 1 keeps the wrapping
// rectangle from having no width.
int WrapButton::textWidth(int width) const
{
    return std::max(1, width - 16 - (icon().isNull() ? 0 : iconSize().width() + 6));
}

int WrapButton::heightForWidth(int width) const
{
    // The height of 1000 only gives the text room to wrap; the result is the height it really
    // takes. paintEvent measures with the same width and flags, so the lines it draws match the
    // height given here.
    const QRect r = fontMetrics().boundingRect(QRect(0, 0, textWidth(width), 1000),
                                               Qt::TextWordWrap | Qt::AlignCenter, text());
    return r.height() + 14;
}

QSize WrapButton::sizeHint() const
{
    // The title asks for one line up to a total width of 220. A plain title 300 wide would need
    // 316, so it gets 220 and wraps within 204.
    const int width = std::min(fontMetrics().horizontalAdvance(text()) + 16 +
                                   (icon().isNull() ? 0 : iconSize().width() + 6),
                               220);
    return {width, heightForWidth(width)};
}

void WrapButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);
    QColor fill = m_fill.resolve(palette());
    // A pressed button shows by fading its fill to 70 percent of its own alpha, which also works
    // for fills that are already translucent.
    if (isDown())
        fill.setAlphaF(fill.alphaF() * 0.7f);
    painter.fillPath(roundedRect(QRectF(rect()), 9), fill);
    painter.setPen(m_fg.resolve(palette()));
    painter.setFont(font());
    const int inner = textWidth(width());
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, inner, 1000),
                                                    Qt::TextWordWrap | Qt::AlignCenter, text());
    int left = (width() - inner) / 2;
    // Icon and text are centred as one group, using the measured text width rather than the full
    // inner width. With a width of 200 and text 100 wide, the group is 14 + 6 + 100 = 120, so the
    // icon starts at 40 and the text at 60.
    if (!icon().isNull()) {
        const QSize size = iconSize();
        const int total = size.width() + 6 + bounds.width();
        left = (width() - total) / 2;
        icon().paint(&painter,
                     QRect(left, (height() - size.height()) / 2, size.width(), size.height()));
        left += size.width() + 6;
        painter.drawText(QRect(left, 0, bounds.width(), height()),
                         Qt::AlignCenter | Qt::TextWordWrap, text());
        return;
    }
    painter.drawText(QRect(left, 0, inner, height()), Qt::AlignCenter | Qt::TextWordWrap, text());
}

namespace {

// The step's round badge: its number on accentSoft, or a white check on green once done.
class StepBadge : public QWidget {
public:
    StepBadge(int n, bool done, QWidget* parent) : QWidget(parent), m_n(n), m_done(done)
    {
        setFixedSize(20, 20);
    }
    void setDone(bool done)
    {
        m_done = done;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush((m_done ? Palette::green : Palette::accentSoft).resolve(palette()));
        painter.drawEllipse(QRectF(rect()));
        if (m_done) {
            // A side of 10 in the 20-wide badge leaves 5 around it, which is the offset used for
            // drawing.
            const int side = 10;
            painter.drawImage(QRectF(5, 5, side, side),
                              Symbols::image(QStringLiteral("checkmark"),
                                             int(side * devicePixelRatioF()), Qt::white));
            return;
        }
        painter.setPen(Palette::accent.resolve(palette()));
        painter.setFont(systemFont(11, QFont::Bold));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(m_n));
    }

private:
    int m_n;
    bool m_done;
};

} // namespace

StepRow::StepRow(int n, const QString& title, bool done, QWidget* parent)
    : QWidget(parent), m_n(n), m_done(done)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_badge = new StepBadge(n, done, this);
    // Top alignment keeps the badge beside the first line when the title wraps.
    row->addWidget(m_badge, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(7);
    auto* heading = panelLabel(title, 12.5, Palette::ink, this, true, QFont::DemiBold);
    heading->setContentsMargins(0, 1, 0, 0);
    column->addWidget(heading);
    m_content = new QVBoxLayout;
    m_content->setSpacing(7);
    column->addLayout(m_content);
    row->addLayout(column, 1);
}

void StepRow::setDone(bool done)
{
    m_done = done;
    // The cast holds because the constructor puts nothing but a StepBadge in m_badge. The row and
    // the badge each keep a done flag, so both must be set here together.
    static_cast<StepBadge*>(m_badge)->setDone(done);
}

} // namespace parvel
