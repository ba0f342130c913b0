/*
 * Lays out, paints and places the blue capsule bars that float over a page. The shared frame draws
 * the capsule, keeps a margin for its shadow and owns a horizontal row; each bar fills that row
 * with white cells in its constructor and then sizes itself once. A cell measures its symbol and
 * labels in sizeHint() and walks through the same sums again when painting, so the two have to
 * change together. A click goes from the cell to a callback handed to the bar, and a callback may
 * be empty. Placement is a separate calculation that needs only the target, the bar's size and the
 * view's size.
 */
#include "canvas/ActionPill.h"

#include "platform/Symbols.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace parvel {
namespace {

// Measuring and painting both take their font from here, so a computed width fits the text that is
// drawn.
QFont semibold(double size)
{
    QFont f;
    f.setPointSizeF(size);
    f.setWeight(QFont::DemiBold);
    return f;
}

// One cell of a bar: a symbol, a label and optionally a quieter second label, in white, padded.
// The whole padded rectangle takes clicks.
class PillCell : public QAbstractButton {
public:
    PillCell(QString symbol, QString title, QWidget* parent) : QAbstractButton(parent)
    {
        m_symbol = std::move(symbol);
        setText(std::move(title));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

    // A repaint is enough: every symbol gets the same square side, so the cell's size can't
    // change.
    void setSymbol(const QString& symbol)
    {
        m_symbol = symbol;
        update();
    }
    // This setter and the four one-line setters below neither repaint nor tell the layout. The
    // bars call them while being built, before their adjustSize().
    void setSecond(const QString& text) { m_second = text; }
    void setPadding(int left, int right, int vertical)
    {
        m_left = left;
        m_right = right;
        m_vertical = vertical;
        updateGeometry();
    }
    void setSymbolSize(double size) { m_symbolSize = size; }
    void setTitleSize(double size) { m_titleSize = size; }
    void setSpacing(int spacing) { m_spacing = spacing; }
    void setFixed(QSize size) { m_fixed = size; }

    // Padding, symbol, then each label that isn't empty with one spacing before it. With a symbol
    // side of 9, a title 60 wide and 15 high and the default numbers, that is 10 + 10 + 9 + 5 + 60
    // = 94 wide and 15 + 12 = 27 high.
    QSize sizeHint() const override
    {
        // A default QSize is invalid, which here means that no fixed size was set.
        if (m_fixed.isValid())
            return m_fixed;
        double w = m_left + m_right + iconSide();
        double h = iconSide();
        if (!text().isEmpty()) {
            const QFontMetricsF fm(semibold(m_titleSize));
            w += m_spacing + fm.horizontalAdvance(text());
            h = std::max(h, fm.height());
        }
        if (!m_second.isEmpty()) {
            w += m_spacing + secondWidth();
            h = std::max(h, QFontMetricsF(secondFont()).height());
        }
        return QSize(int(std::ceil(w)), int(std::ceil(h)) + 2 * m_vertical);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            p.setOpacity(0.45);
        else if (isDown())
            p.setOpacity(0.7);
        const int side = int(std::round(iconSide()));
        const qreal dpr = devicePixelRatioF();
        // Drawn in device pixels and tagged with the ratio below: a side of 10 on a 2x screen
        // gives a 20-pixel image that still covers 10 units.
        const QImage icon = Symbols::image(m_symbol, int(side * dpr), Qt::white);
        const QSize content = sizeHint() - QSize(m_left + m_right, 2 * m_vertical);
        // A fixed cell centres its symbol instead of using the padding: 28 wide with a side of 10
        // starts at 9.
        double x = m_fixed.isValid() ? (width() - side) / 2.0 : m_left;
        const double mid = height() / 2.0;
        if (!icon.isNull()) {
            QImage shown = icon;
            shown.setDevicePixelRatio(dpr);
            p.drawImage(QPointF(x, mid - side / 2.0), shown);
        }
        x += side;
        Q_UNUSED(content);
        p.setPen(Qt::white);
        if (!text().isEmpty()) {
            const QFont f = semibold(m_titleSize);
            p.setFont(f);
            const double w = QFontMetricsF(f).horizontalAdvance(text());
            x += m_spacing;
            p.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
            x += w;
        }
        if (!m_second.isEmpty()) {
            const QFont f = secondFont();
            p.setFont(f);
            // Multiplied, not set, so that a disabled cell's second label is dimmed as well: 0.45
            // * 0.75 is about 0.34.
            p.setOpacity(p.opacity() * 0.75);
            x += m_spacing;
            const QString shown =
                QFontMetricsF(f).elidedText(m_second, Qt::ElideRight, LinkPill::hostWidth);
            p.drawText(QRectF(x, 0, secondWidth() + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                       shown);
        }
    }

private:
    double iconSide() const { return QFontMetricsF(semibold(m_symbolSize)).ascent(); }
    QFont secondFont() const
    {
        QFont f;
        f.setPointSizeF(11.5);
        return f;
    }
    // The same limit as the eliding in paintEvent(), so a long host takes at most hostWidth and
    // ends in an ellipsis.
    double secondWidth() const
    {
        return std::min<double>(LinkPill::hostWidth,
                                QFontMetricsF(secondFont()).horizontalAdvance(m_second));
    }

    QString m_symbol;
    QString m_second;
    int m_left = 10, m_right = 10, m_vertical = 6, m_spacing = 5;
    double m_symbolSize = 11.5, m_titleSize = 12;
    QSize m_fixed;
};

} // namespace

// A 200 x 30 bar for a target at (100, 100) of 50 x 20 in a 400 x 300 view: x is 125 - 100 = 25
// and y is 120 + 6 = 126. Were the target's top at 260, below would end at 316, past 296, so the
// bar goes above at 260 - 6 - 30 = 224.
QPoint pillPosition(const QRectF& target, QSize size, QSize area)
{
    const double w = size.width(), h = size.height();
    const double width = area.width(), height = area.height();
    // Centred under the target, 6 from the left; the right edge wins when both can't hold,
    // but the bar never starts left of the view.
    double x = std::min(width - w - 6, std::max(6.0, target.center().x() - w / 2));
    x = std::max(0.0, x);
    const double below = target.bottom() + 6;
    const double above = target.top() - 6 - h;
    double y = below;
    if (below + h > height - 4 && above >= 4)
        y = above;
    // Neither fits (a tall target, a short view) or the target is out of sight: keep the bar
    // where it can be seen and pressed.
    y = std::max(0.0, std::min(y, height - h - 4));
    return QPoint(int(std::round(x)), int(std::round(y)));
}

// ---- PillFrame

PillFrame::PillFrame(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_row = new QHBoxLayout(this);
    // The layout keeps the cells inside the capsule that paintEvent() draws with the same inset;
    // the strip outside it leaves the shadow some room.
    m_row->setContentsMargins(margin, margin, margin, margin);
    m_row->setSpacing(0);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, int(0.18 * 255)));
    shadow->setBlurRadius(12); // a radius of 6 spread both ways
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);
}

QColor PillFrame::blue()
{
    return QColor::fromRgbF(26 / 255.f, 92 / 255.f, 1.f, 1.f);
}

void PillFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    p.setPen(Qt::NoPen);
    p.setBrush(blue());
    // A radius of half the height makes both ends full half circles whatever the bar's height.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

QWidget* PillFrame::divider()
{
    auto* line = new QWidget(this);
    line->setFixedSize(1, 16);
    // Makes the plain widget paint its style sheet background; the alpha of 77 out of 255 is the
    // 0.3.
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 77);"));
    return line;
}

// ---- ActionPill

ActionPill::ActionPill(QList<PillAction> actions, std::function<void()> close, QWidget* parent)
    : PillFrame(parent), m_actions(std::move(actions)), m_close(std::move(close))
{
    for (int i = 0; i < m_actions.size(); ++i) {
        const PillAction& a = m_actions[i];
        if (i > 0)
            row()->addWidget(divider(), 0, Qt::AlignVCenter);
        auto* cell = new PillCell(a.symbol, a.title, this);
        cell->setToolTip(a.help.value_or(a.title));
        cell->setEnabled(a.enabled);
        row()->addWidget(cell, 0, Qt::AlignVCenter);
        // m_buttons stays parallel to m_actions: the click handler below and refreshSymbols() both
        // rely on one index serving for both lists.
        m_buttons << cell;
        connect(cell, &QAbstractButton::clicked, this, [this, i] { press(i); });
    }
    adjustSize();
}

void ActionPill::press(int index)
{
    // Callers can come here without a click, so the button's own disabled state isn't enough to
    // stop a disabled action.
    if (index < 0 || index >= m_actions.size() || !m_actions[index].enabled)
        return;
    // A copy, because closing may destroy this bar and its list with it. For the same reason no
    // member is touched after m_close().
    const PillAction action = m_actions[index];
    if (!action.stays) {
        // The bar is gone before the work starts: an action that opens a panel never sees it.
        if (m_close)
            m_close();
        if (action.run)
            action.run();
        return;
    }
    if (action.run)
        action.run();
    // Only one id is kept, so the check mark moves: the action marked before gets its own symbol
    // back.
    m_done = action.id;
    refreshSymbols();
}

void ActionPill::refreshSymbols()
{
    for (int i = 0; i < m_actions.size(); ++i)
        static_cast<PillCell*>(m_buttons[i])
            ->setSymbol(m_done == m_actions[i].id ? QStringLiteral("checkmark")
                                                  : m_actions[i].symbol);
}

// ---- LinkPill

QString LinkPill::shownHost(const QUrl& url)
{
    // FullyEncoded gives an international host name in its ASCII form.
    return url.host(QUrl::FullyEncoded).remove(QStringLiteral("www."));
}

LinkPill::LinkPill(std::optional<QUrl> url, std::optional<int> page, std::function<void()> open,
                   std::function<void()> copy, bool canOpen, QWidget* parent)
    : PillFrame(parent), m_openAction(std::move(open)), m_copyAction(std::move(copy))
{
    // The address decides the kind of bar: when there is one, `page` is ignored. With neither, the
    // label falls back to page 1.
    const bool web = url.has_value();
    auto* go = new PillCell(
        web ? QStringLiteral("arrow.up.right.square.fill") : QStringLiteral("arrow.down.doc.fill"),
        web ? tr("Open link") : tr("Go to page %1").arg(page.value_or(1)), this);
    go->setSymbolSize(12);
    go->setSpacing(6);
    go->setPadding(11, web ? 8 : 11, 6);
    // Some addresses have no host, a mail address for one; the cell then shows its title alone.
    if (web && !url->host().isEmpty())
        go->setSecond(shownHost(*url));
    go->setToolTip(web ? url->toString(QUrl::FullyEncoded) : QString());
    go->setEnabled(canOpen);
    row()->addWidget(go, 0, Qt::AlignVCenter);
    m_open = go;
    connect(go, &QAbstractButton::clicked, this, [this] {
        if (m_openAction)
            m_openAction();
    });
    if (web) {
        row()->addWidget(divider(), 0, Qt::AlignVCenter);
        auto* copyCell = new PillCell(QStringLiteral("doc.on.doc"), QString(), this);
        copyCell->setSymbolSize(11);
        copyCell->setFixed(QSize(28, 26));
        copyCell->setToolTip(tr("Copy the link"));
        row()->addWidget(copyCell, 0, Qt::AlignVCenter);
        // Stays null for a link to a page, so users of copyButton() must expect that.
        m_copy = copyCell;
        connect(copyCell, &QAbstractButton::clicked, this, [this, copyCell] {
            if (m_copyAction)
                m_copyAction();
            m_copied = true;
            // Nothing here puts the copy symbol back: the check mark lasts as long as the bar.
            copyCell->setSymbol(QStringLiteral("checkmark"));
        });
    }
    adjustSize();
}

} // namespace parvel
