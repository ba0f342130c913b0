/*
 * Paints the current zoom as a percentage and turns clicks into zoom commands. A change of zoom in
 * the DocState updates the title, and the widget repaints when the title differs. Each left press
 * goes through one counter: the first starts a timer that opens the menu, a further one in time
 * stops it and fits the width. Levels and Fit Page act on the page view, which is asked for at
 * each use and may be null, while Fit Width goes through the DocState.
 */
#include "window/ZoomLevel.h"

#include "canvas/PageView.h"
#include "document/DocState.h"
#include "platform/Palette.h"
#include "window/Looks.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

namespace parvel {

const QList<int>& ZoomLevel::levels()
{
    static const QList<int> all = {50, 75, 100, 125, 150, 200, 300};
    return all;
}

ZoomLevel::ZoomLevel(DocState& state, std::function<PageView*()> pageView, QWidget* parent)
    : QWidget(parent), m_state(&state), m_pageView(std::move(pageView))
{
    setToolTip(tr("Click for sizes · double-click to fit the width · Ctrl + scroll to zoom"));
    setFixedSize(48, 22);
    m_pending.setSingleShot(true);
    connect(&m_pending, &QTimer::timeout, this, &ZoomLevel::openMenu);
    connect(&state, &DocState::zoomChanged, this, &ZoomLevel::update);
    update();
}

QString ZoomLevel::titleFor(double zoom)
{
    // Halves away from zero, as std::round does; not localised.
    return QString::number(qint64(std::round(zoom * 100))) + QLatin1Char('%');
}

// Hides QWidget::update(), hence the qualified call at the end. Zooms of 1.251 and 1.254 both read
// "125%", so going from one to the other repaints nothing.
void ZoomLevel::update()
{
    if (!m_state)
        return;
    const QString title = titleFor(m_state->zoom());
    if (title == m_title)
        return;
    m_title = title;
    QWidget::update();
}

void ZoomLevel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(systemFont(12));
    painter.setPen(Palette::muted.resolve(palette()));
    // Every digit gets the widest digit's room, so that the readout does not shift as it
    // changes.
    const QFontMetricsF metrics(painter.font());
    qreal digit = 0;
    for (QChar c = QLatin1Char('0'); c <= QLatin1Char('9'); c = QChar(c.unicode() + 1))
        digit = std::max(digit, metrics.horizontalAdvance(c));
    qreal total = 0;
    for (QChar c : m_title)
        total += c.isDigit() ? digit : metrics.horizontalAdvance(c);
    qreal x = (width() - total) * 0.5;
    const qreal baseline = (height() - metrics.height()) * 0.5 + metrics.ascent();
    for (QChar c : m_title) {
        const qreal advance = c.isDigit() ? digit : metrics.horizontalAdvance(c);
        // A digit narrower than its cell is centred in it: one 6 wide in a cell of 8 starts 1
        // further right.
        painter.drawText(QPointF(x + (advance - metrics.horizontalAdvance(c)) * 0.5, baseline),
                         QString(c));
        x += advance;
    }
}

void ZoomLevel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        press(event->position().toPoint());
}

void ZoomLevel::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the second press of a double click here instead of to mousePressEvent.
    if (event->button() == Qt::LeftButton)
        press(event->position().toPoint());
}

// Qt's double-click time and distance are measured from the previous press, not the first, so a
// run of quick clicks keeps counting. A third click gives m_clicks 3 and fits the width again
// instead of starting a new single click.
void ZoomLevel::press(const QPoint& position)
{
    const int interval = QApplication::styleHints()->mouseDoubleClickInterval();
    const int distance = QApplication::styleHints()->mouseDoubleClickDistance();
    const bool continues = m_lastPress.isValid() && m_lastPress.elapsed() <= interval &&
                           (position - m_lastPosition).manhattanLength() <= distance;
    m_clicks = continues ? m_clicks + 1 : 1;
    m_lastPress.start();
    m_lastPosition = position;
    m_pending.stop();
    if (m_clicks >= 2) {
        fitWidth();
        return;
    }
    // The menu waits for the full interval, because a popup opened at once would take the second
    // press.
    m_pending.start(interval);
}

QMenu* ZoomLevel::buildMenu()
{
    auto* menu = new QMenu(this);
    // The menu deletes itself on closing, and m_menu, a QPointer, then becomes null by itself.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ZoomLevel> self(this);
    for (int percent : levels()) {
        menu->addAction(QString::number(percent) + QStringLiteral(" %"), this, [self, percent] {
            if (self)
                self->chooseLevel(percent);
        });
    }
    menu->addSeparator();
    menu->addAction(tr("Fit Page"), this, [self] {
        if (self)
            self->fitPage();
    });
    menu->addAction(tr("Fit Width"), this, [self] {
        if (self)
            self->fitWidth();
    });
    return menu;
}

void ZoomLevel::openMenu()
{
    m_menu = buildMenu();
    m_menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

void ZoomLevel::chooseLevel(int percent)
{
    PageView* view = m_pageView ? m_pageView() : nullptr;
    if (!view)
        return;
    view->setAutoScales(false);
    // 300 asks for a factor of 3.0; a view whose maximum is 2.0 gets 2.0.
    view->setScaleFactor(
        std::clamp(percent / 100.0, view->minScaleFactor(), view->maxScaleFactor()));
}

void ZoomLevel::fitPage()
{
    if (PageView* view = m_pageView ? m_pageView() : nullptr)
        view->setAutoScales(true);
}

void ZoomLevel::fitWidth()
{
    if (m_state)
        m_state->zoomToFit();
}

} // namespace parvel
