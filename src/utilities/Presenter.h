#pragma once

#include "canvas/PageView.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace parvel {

// The page view of a presentation: one page at a time on black. Return, Space, Page Down, Right
// and Down go forward, Backspace, Page Up, Left and Up go back, whatever the modifiers; a left
// click goes forward and a right click back; Esc ends. The pointer stays hidden until it moves.
class PresentView : public PageView {
    Q_OBJECT
public:
    explicit PresentView(QWidget* parent = nullptr);

    std::function<void()> onExit = [] {};

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

public:
    // Hides the pointer until it moves away from where it is now.
    void hidePointer();

private:
    QPoint m_hiddenAt;
    bool m_pointerHidden = false;
};

// Shows a document full screen, one page at a time, from a given page, in a frameless window
// kept above the others on the screen of the active window. A plain reading view: it shows the
// document window's own document and never changes it. One presentation at a time.
class Presenter : public QObject {
    Q_OBJECT
public:
    static Presenter& shared();

    void present(const pdf::Document& document, int pageIndex);
    // Ends the presentation; the window that was active before comes back to the front.
    void end();

    // The presentation window while one is shown.
    QWidget* window() const { return m_window; }
    PresentView* view() const { return m_view; }

signals:
    void ended();

private:
    using QObject::QObject;

    QPointer<QWidget> m_window;
    QPointer<PresentView> m_view;
    QPointer<QWidget> m_before;
};

} // namespace parvel
