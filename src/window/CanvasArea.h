#pragma once

#include <QPointer>
#include <QWidget>

class QHBoxLayout;

namespace parvel {

class DocState;
class HeadsUp;
class Toast;

// The canvas area of a document window: the canvas (with the second PDF beside it while
// DocState::sideDoc is set) and, over it, the search bar at the top trailing corner, the toast
// at the top, the heads-up message below the toast, the page badge at the trailing edge and the
// feedback button in the bottom trailing corner. It shows the state's message line as the toast
// and its heads-up text.
class CanvasArea : public QWidget {
    Q_OBJECT
public:
    CanvasArea(DocState& state, QWidget* canvas, QWidget* parent = nullptr);

    Toast* toast() const { return m_toast; }
    HeadsUp* headsUp() const { return m_headsUp; }
    QWidget* sideView() const { return m_side; }

    // The overlays whose views come with their own parts.
    void setSearchBar(QWidget* bar);
    void setPageBadge(QWidget* badge);
    void setFeedbackButton(QWidget* button);

    // The toast's two actions, as its buttons run them.
    void undoFromToast();
    void closeToast();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void messageChanged();
    void sideDocChanged();
    void placeOverlays();
    void watch(QWidget* overlay);

    QPointer<DocState> m_state;
    QHBoxLayout* m_row = nullptr;
    QPointer<QWidget> m_side;
    Toast* m_toast = nullptr;
    HeadsUp* m_headsUp = nullptr;
    QPointer<QWidget> m_searchBar;
    QPointer<QWidget> m_pageBadge;
    QPointer<QWidget> m_feedback;
};

} // namespace parvel
