/*
 * Paints two capsules that float over the canvas, both driven by signals of the document state.
 * The search bar passes its button clicks to the state and rewrites its text when the results or
 * the current index change, so it holds no search data of its own. The page badge fades in on a
 * recent scroll, puts off a single-shot timer while scrolling goes on, and fades out when that
 * timer runs down. Both reach the state through a QPointer and do nothing once it is gone.
 */
#include "window/SearchBar.h"

#include "document/DocState.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/Looks.h"

#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolButton>

namespace parvel {
namespace {

QToolButton* barButton(const QString& symbol, const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(symbol, Palette::ink2));
    button->setFixedSize(22, 22);
    button->setToolTip(help);
    return button;
}

} // namespace

SearchBar::SearchBar(DocState& state, QWidget* parent) : QWidget(parent), m_state(&state)
{
    auto* row = new QHBoxLayout(this);
    // The capsule's padding, and room for its shadow.
    row->setContentsMargins(12 + 6, 6 + 2, 8 + 6, 6 + 8);
    row->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(
        Symbols::icon(QStringLiteral("magnifyingglass"), Palette::muted).pixmap(12, 12));
    row->addWidget(icon);
    m_position = new QLabel(this);
    m_position->setFont(systemFont(12, QFont::DemiBold));
    row->addWidget(m_position);
    m_previous = barButton(QStringLiteral("chevron.up"), tr("Previous match (Shift+Ctrl+G)"), this);
    m_next = barButton(QStringLiteral("chevron.down"), tr("Next match (Ctrl+G)"), this);
    m_end = barButton(QStringLiteral("xmark"), tr("End the search"), this);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_end);

    connect(m_previous, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->findNext(-1);
    });
    connect(m_next, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->findNext(1);
    });
    connect(m_end, &QAbstractButton::clicked, this, [this] {
        if (!m_state)
            return;
        // The query is emptied before search() runs; in the other order the old text would be
        // searched for again.
        m_state->setQuery(QString());
        m_state->search();
    });
    connect(&state, &DocState::resultsChanged, this, &SearchBar::refresh);
    connect(&state, &DocState::resultIndexChanged, this, &SearchBar::refresh);
    // The signals report only later changes, so the first text and visibility are set here.
    refresh();
}

QString SearchBar::positionText() const
{
    return m_position->text();
}

void SearchBar::refresh()
{
    if (!m_state)
        return;
    const qsizetype count = m_state->results().size();
    // The index counts from zero and the text from one: index 1 among 17 results reads "2 of 17".
    m_position->setText(tr("%1 of %2").arg(qint64(m_state->resultIndex()) + 1).arg(count));
    setVisible(count > 0);
    // Going from "9 of 17" to "10 of 17" needs more width, so the bar takes its size from the
    // layout again.
    adjustSize();
}

void SearchBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // These insets repeat the 6, 2, 6 and 8 px added to the layout margins in the constructor. The
    // shadow is drawn in that strip, inside the widget, where it isn't clipped; change both places
    // together.
    const QRectF capsule = QRectF(rect()).adjusted(6, 2, -6, -8);
    const QPainterPath shape = roundedRect(capsule, capsule.height() / 2);
    paintShadow(painter, shape, QColor(0, 0, 0, 31), 8, {0, 3});
    painter.fillPath(shape, Palette::surface.resolve(palette()));
    painter.setPen(QPen(Palette::border.resolve(palette()), 1));
    painter.drawPath(shape);
}

PageBadge::PageBadge(DocState& state, QWidget* parent) : QWidget(parent), m_state(&state)
{
    setAttribute(Qt::WA_TransparentForMouseEvents); // scrolls and clicks reach the canvas
    setFont(systemFont(12, QFont::DemiBold));
    m_hide.setSingleShot(true);
    m_hide.setInterval(holdMs);
    auto* opacity = new QGraphicsOpacityEffect(this);
    // The badge starts transparent, so the first fade-in runs from 0.
    opacity->setOpacity(0);
    setGraphicsEffect(opacity);
    m_fade = new QPropertyAnimation(opacity, "opacity", this);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_hide, &QTimer::timeout, this, [this] {
        // Cleared as the fade-out begins, so a scroll during those 450 ms counts as a new showing
        // and fades the badge back in.
        m_shown = false;
        fadeTo(0, 450);
    });
    connect(&state, &DocState::scrolledAtChanged, this, &PageBadge::scrolled);
    connect(&state, &DocState::pageIndexChanged, this, [this] {
        adjustSize();
        QWidget::update();
    });
    hide();
}

QString PageBadge::text() const
{
    if (!m_state)
        return {};
    return QStringLiteral("%1 / %2")
        .arg(qint64(m_state->pageIndex()) + 1)
        .arg(m_state->shownPageCount());
}

void PageBadge::scrolled()
{
    if (!m_state)
        return;
    // A scroll from before the badge could see it does not show it.
    const QDateTime at = m_state->scrolledAt();
    // With a hold of 1000 ms, a scroll 400 ms old shows the badge and one 1000 ms old does not.
    if (!at.isValid() || at.msecsTo(QDateTime::currentDateTime()) >= holdMs)
        return;
    // Only the first scroll of a run starts the fade-in; starting it again on the following ones
    // would keep stretching its 120 ms.
    if (!m_shown)
        fadeTo(1, 120);
    m_shown = true;
    m_hide.start(); // each scroll puts the hide off again
    // A finished fade-out leaves the widget visible at opacity 0; it is the page count that
    // decides here whether it is hidden.
    setVisible(m_state->shownPageCount() > 1);
    adjustSize();
    QWidget::update();
}

void PageBadge::fadeTo(qreal opacity, int ms)
{
    // No start value is set, so the animation begins at the opacity reached so far: a fade-out
    // broken off at 0.4 rises again from 0.4 without a jump. The stop is needed because start()
    // has no effect on a running animation.
    m_fade->stop();
    m_fade->setDuration(ms);
    m_fade->setEndValue(opacity);
    m_fade->start();
}

QSize PageBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 10};
}

void PageBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = rect();
    painter.fillPath(roundedRect(capsule, capsule.height() / 2), QColor(0, 0, 0, 140));
    painter.setPen(Qt::white);
    painter.drawText(capsule, Qt::AlignCenter, text());
}

} // namespace parvel
