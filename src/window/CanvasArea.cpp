/*
 * Stacks floating widgets over a row that holds the canvas and, at times, a second document. The
 * row is a real layout, but the overlays are positioned by hand in placeOverlays, which runs on a
 * resize and whenever an event filter sees an overlay show, hide or ask for a new layout. Messages
 * flow one way: DocState signals a change and the toast is brought in line with it, while the
 * toast's buttons change DocState rather than the toast. The state is held weakly, so the slots do
 * nothing once it is gone.
 */
#include "window/CanvasArea.h"

#include "document/DocState.h"
#include "window/HeadsUp.h"
#include "window/Toast.h"
#include "window/WindowParts.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>

namespace parvel {
namespace {
constexpr int toastTop = 10;
constexpr int headsUpTop = 14;
constexpr int headsUpTopUnderToast = 70;
constexpr int searchBarTop = 10;
constexpr int searchBarTrailing = 16;
constexpr int badgeTrailing = 22;
constexpr int feedbackTrailing = 18;
constexpr int feedbackBottom = 14;
} // namespace

CanvasArea::CanvasArea(DocState& state, QWidget* canvas, QWidget* parent)
    : QWidget(parent), m_state(&state)
{
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    if (canvas)
        m_row->addWidget(canvas, 1);

    m_toast = new Toast(this);
    // Both must exist before the first watch, since placeOverlays uses them without a null check.
    m_headsUp = new HeadsUp(state, this);
    watch(m_toast);
    watch(m_headsUp);

    connect(&state, &DocState::editMessageChanged, this, &CanvasArea::messageChanged);
    connect(&state, &DocState::toastUndoChanged, this, &CanvasArea::messageChanged);
    connect(&state, &DocState::sideDocChanged, this, &CanvasArea::sideDocChanged);
    // The state may already hold a message or a side document from before the connections were
    // made.
    messageChanged();
    sideDocChanged();
}

void CanvasArea::setSearchBar(QWidget* bar)
{
    m_searchBar = bar;
    watch(bar);
    placeOverlays(); // it may be showing already
}

void CanvasArea::setPageBadge(QWidget* badge)
{
    m_pageBadge = badge;
    watch(badge);
}

void CanvasArea::setFeedbackButton(QWidget* button)
{
    m_feedback = button;
    watch(button);
}

// Makes the overlay a child of this area, so it is deleted with it, and null is ignored. A widget
// moved here from another parent comes out of setParent hidden and has to be shown afterwards; one
// that is already a child stays as it is.
void CanvasArea::watch(QWidget* overlay)
{
    if (!overlay)
        return;
    overlay->setParent(this);
    overlay->installEventFilter(this);
    overlay->raise();
    placeOverlays();
}

// Runs for a change of the message or of its undo, so the toast is presented again with the right
// buttons whichever of the two is set last.
void CanvasArea::messageChanged()
{
    if (!m_state)
        return;
    const std::optional<QString>& message = m_state->editMessage();
    if (!message) {
        m_toast->dismiss();
        placeOverlays();
        return;
    }
    // Undo is offered only with the message it belongs to.
    const std::optional<DocState::ToastUndo>& undo = m_state->toastUndo();
    std::function<void()> undoAction;
    if (undo && undo->message == *message)
        undoAction = [this] { undoFromToast(); };
    m_toast->present(*message, std::move(undoAction), [this] { closeToast(); });
    placeOverlays();
}

void CanvasArea::undoFromToast()
{
    if (!m_state)
        return;
    // The message goes before the undo runs, so that a message the undo raises stays.
    const std::optional<DocState::ToastUndo> undo = m_state->toastUndo();
    // The undo was copied above because clearing the state would destroy the original before it
    // could run.
    m_state->setEditMessage(std::nullopt);
    m_state->setToastUndo(std::nullopt);
    if (undo && undo->run)
        undo->run();
}

void CanvasArea::closeToast()
{
    // toastUndo stays: a later message with other text shows no Undo anyway.
    if (m_state)
        m_state->setEditMessage(std::nullopt);
}

void CanvasArea::sideDocChanged()
{
    if (!m_state)
        return;
    // Another PDF opened in its place gets a view of its own. The old view goes later: this may
    // run inside its own close button's click.
    if (m_side) {
        // Hiding takes the old view out of the row at once, though it is deleted only later, so
        // the two views never share the space.
        m_side->hide();
        m_side->deleteLater();
        m_side = nullptr;
    }
    if (!m_state->sideDoc() || !WindowParts::has(WindowPart::sideBySide))
        return;
    auto* holder = new QWidget(this);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* divider = new QFrame(holder);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    row->addWidget(divider);
    QWidget* side = WindowParts::make(WindowPart::sideBySide, *m_state, {}, holder);
    // The holder isn't in the row yet, so deleting it, divider included, leaves the layout
    // untouched.
    if (!side) {
        delete holder;
        return;
    }
    row->addWidget(side, 1);
    m_side = holder;
    // The same stretch as the canvas, so the two share the width equally as far as their size
    // limits allow.
    m_row->addWidget(holder, 1);
    // A new child lies on top of its older siblings and would cover the overlays. Those not set
    // yet are null and skipped.
    for (QWidget* overlay : {static_cast<QWidget*>(m_toast), static_cast<QWidget*>(m_headsUp),
                             m_searchBar.data(), m_pageBadge.data(), m_feedback.data()})
        if (overlay)
            overlay->raise();
}

void CanvasArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

// Overlays are in no layout, so nobody else reacts when their size hint changes. A toast that
// shows or hides also moves the heads-up message. The events are only observed and still reach the
// overlay.
bool CanvasArea::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::LayoutRequest:
        placeOverlays();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void CanvasArea::placeOverlays()
{
    const int w = width();
    const int h = height();
    if (m_searchBar) {
        const QSize size = m_searchBar->sizeHint();
        m_searchBar->setGeometry(w - searchBarTrailing - size.width(), searchBarTop, size.width(),
                                 size.height());
    }
    // isVisibleTo asks whether the toast would show if this area did, so the placing is right even
    // before the window is on screen.
    const bool toastShows = m_toast->isVisibleTo(this);
    if (toastShows) {
        // Leaves at least 10 px on each side: an area 300 wide allows 280, or maxWidth if that is
        // less. The inner max keeps a very narrow area from giving a negative width.
        const int width = std::min(Toast::maxWidth, std::max(0, w - 20));
        // heightForWidth is -1 for a widget whose height doesn't depend on its width; the size
        // hint serves then.
        const int height = m_toast->heightForWidth(width) > 0 ? m_toast->heightForWidth(width)
                                                              : m_toast->sizeHint().height();
        m_toast->setGeometry((w - width) / 2, toastTop, width, height);
    }
    if (m_headsUp->isVisibleTo(this)) {
        const QSize size = m_headsUp->sizeHint();
        m_headsUp->setGeometry((w - size.width()) / 2,
                               toastShows ? headsUpTopUnderToast : headsUpTop, size.width(),
                               size.height());
    }
    if (m_pageBadge) {
        const QSize size = m_pageBadge->sizeHint();
        // Centred vertically: in an area 600 high, a badge of 40 starts at y = 280.
        m_pageBadge->setGeometry(w - badgeTrailing - size.width(), (h - size.height()) / 2,
                                 size.width(), size.height());
    }
    if (m_feedback) {
        const QSize size = m_feedback->sizeHint();
        m_feedback->setGeometry(w - feedbackTrailing - size.width(),
                                h - feedbackBottom - size.height(), size.width(), size.height());
    }
}

} // namespace parvel
