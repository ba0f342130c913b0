/*
 * Shows a document full screen in a window of its own and turns keys and clicks into page steps.
 * Presenter builds the window and the view and links them by two callbacks: Esc in the view calls
 * end(), which closes the window, and the window's close event clears the presenter's pointers and
 * emits ended(). Closing by the desktop enters at that second callback, so both ways share the
 * same cleanup.
 */
#include "utilities/Presenter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace parvel {
namespace {

// Closing the window by the desktop's means (a key of the window manager) ends the
// presentation like Esc.
class PresentationWindow : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        if (onClose)
            onClose();
    }
};

// With no active window, or one without a screen, the primary screen is used.
QScreen* presentationScreen()
{
    if (QWidget* active = QApplication::activeWindow())
        if (QScreen* screen = active->screen())
            return screen;
    return QGuiApplication::primaryScreen();
}

} // namespace

PresentView::PresentView(QWidget* parent) : PageView(parent)
{
    // Without tracking, moves arrive only while a button is held, and a hidden pointer would not
    // come back on a plain move.
    viewport()->setMouseTracking(true);
}

void PresentView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_PageDown:
    case Qt::Key_Right:
    case Qt::Key_Down: goToNextPage(); break;
    case Qt::Key_Backspace:
    case Qt::Key_PageUp:
    case Qt::Key_Left:
    case Qt::Key_Up: goToPreviousPage(); break;
    case Qt::Key_Escape:
        if (onExit)
            onExit();
        break;
    // Returns before the accept below, so the base class decides what happens to other keys.
    default: PageView::keyPressEvent(event); return;
    }
    event->accept();
}

void PresentView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        goToNextPage();
    else if (event->button() == Qt::RightButton)
        goToPreviousPage();
    event->accept();
}

void PresentView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second click of a quick pair is one more step, not a word selection.
    mousePressEvent(event);
}

void PresentView::mouseMoveEvent(QMouseEvent* event)
{
    // A move event can arrive while the pointer stands still, for instance when a window appears
    // under it, so the position is compared too.
    if (m_pointerHidden && event->globalPosition().toPoint() != m_hiddenAt) {
        m_pointerHidden = false;
        viewport()->unsetCursor();
    }
    event->accept();
}

void PresentView::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept(); // the right click went back a page; no menu
}

void PresentView::wheelEvent(QWheelEvent* event)
{
    event->accept(); // one page at a time: the keys and clicks move
}

void PresentView::hidePointer()
{
    m_hiddenAt = QCursor::pos();
    m_pointerHidden = true;
    viewport()->setCursor(Qt::BlankCursor);
}

Presenter& Presenter::shared()
{
    // Owned by the application object, which must exist before the first call and deletes the
    // presenter at its end.
    static Presenter* presenter = new Presenter(qApp);
    return *presenter;
}

void Presenter::present(const pdf::Document& document, int pageIndex)
{
    // Screen and active window are read before end(), because closing a running presentation can
    // change which window is active.
    QScreen* screen = presentationScreen();
    QWidget* before = QApplication::activeWindow();
    end();
    m_before = before;

    auto* window = new PresentationWindow;
    // The closed window deletes itself and, as its child, the view; the QPointers then turn null
    // instead of dangling.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setWindowTitle(tr("Presentation"));
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::black);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* view = new PresentView(window);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setDocument(document);
    view->setDisplayMode(DisplayMode::SinglePage);
    view->setAutoScales(true);
    view->setDisplaysPageBreaks(false);
    view->setBackgroundColor(Qt::black);
    view->enablePageShadows(false);
    layout->addWidget(view);
    QPointer<Presenter> self(this);
    view->onExit = [self] {
        if (self)
            self->end();
    };
    window->onClose = [self, window] {
        // Only the current window may clear the fields, so a late close of an earlier one can't
        // wipe out its successor.
        if (self && self->m_window == window) {
            self->m_window = nullptr;
            self->m_view = nullptr;
            emit self->ended();
        }
    };
    m_window = window;
    m_view = view;

    // Placed on the chosen screen before it is shown, so that full screen starts there.
    if (screen) {
        window->setScreen(screen);
        window->setGeometry(screen->geometry());
    }
    window->showFullScreen();
    window->raise();
    window->activateWindow();
    view->setFocus();
    if (pageIndex >= 0)
        view->goToPage(pageIndex); // held to the pages there are
    // Comes last, so the position remembered is the pointer's once the window is up.
    view->hidePointer();
}

void Presenter::end()
{
    QPointer<QWidget> window = m_window;
    if (!window)
        return;
    window->close(); // deletes it, and announces the end
    // By now the close handler has cleared the pointers and emitted ended(). `m_before` is null if
    // that window was deleted meanwhile.
    if (m_before) {
        m_before->raise();
        m_before->activateWindow();
    }
}

} // namespace parvel
