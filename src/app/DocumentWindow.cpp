#include "app/DocumentWindow.h"

#include "app/DocumentView.h"
#include "document/DocumentController.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/WindowFront.h"
#include "window/MnemonicText.h"

#include <QApplication>

#include <algorithm>
#include <QCloseEvent>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

namespace parvel {

namespace {

constexpr QSize defaultSize(1320, 860);
constexpr QSize leastSize(1120, 680);

// The room a window's inside has on its screen: the free area less the frame the window
// manager adds (known once the window is shown).
QSize roomOnScreen(const QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QSize frameExtra = window->frameGeometry().size() - window->geometry().size();
    return (screen->availableGeometry().size() - frameExtra).expandedTo(QSize(1, 1));
}

} // namespace

// A window larger than its screen has its title bar and its right-hand panels off the screen,
// out of reach: on a small screen the window starts at the screen's size, and may be made no
// smaller than the least size that still fits there.
void DocumentWindow::fitOnScreen(const QSize& wanted)
{
    const QSize room = roomOnScreen(this);
    setMinimumSize(leastSize.boundedTo(room));
    resize(wanted.boundedTo(room));
}

DocumentWindow::DocumentWindow(QWidget* parent) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(TabbingIdentifier);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    m_tabs->setMovable(true);
    m_tabs->setTabsClosable(true);
    m_tabs->setTabBarAutoHide(false); // the tab bar shows even for one document
    auto* plus = new QToolButton(m_tabs);
    plus->setText(QStringLiteral("+"));
    plus->setAutoRaise(true);
    plus->setToolTip(tr("New Tab"));
    m_tabs->setCornerWidget(plus, Qt::TopRightCorner);
    connect(plus, &QToolButton::clicked, this, &DocumentWindow::newTabRequested);
    setCentralWidget(m_tabs);

    connect(m_tabs, &QTabWidget::tabCloseRequested, this, [this](int index) {
        QWidget* tab = m_tabs->widget(index);
        if (auto* view = qobject_cast<DocumentView*>(tab))
            emit closeRequested(view);
        else
            removePage(tab);
    });
    connect(m_tabs, &QTabWidget::currentChanged, this, &DocumentWindow::updateTitle);
    // The keyboard goes to the pages of the document in front, without a click first.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        if (QWidget* tab = m_tabs->currentWidget())
            tab->setFocus(Qt::OtherFocusReason);
    });
    m_tabs->tabBar()->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* separate = new QAction(tr("Open in Separate Window"), m_tabs->tabBar());
    connect(separate, &QAction::triggered, this, [this] {
        if (DocumentView* view = currentView())
            emit moveTabToNewWindowRequested(view);
    });
    m_tabs->tabBar()->addAction(separate);

    fitOnScreen(defaultSize);
}


int DocumentWindow::tabCount() const
{
    return m_tabs->count();
}

QList<DocumentView*> DocumentWindow::views() const
{
    QList<DocumentView*> out;
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (auto* view = qobject_cast<DocumentView*>(m_tabs->widget(i)))
            out << view;
    }
    return out;
}

DocumentView* DocumentWindow::currentView() const
{
    return qobject_cast<DocumentView*>(m_tabs->currentWidget());
}

void DocumentWindow::addView(DocumentView* view, bool makeCurrent)
{
    const int index = m_tabs->addTab(view, literalMnemonicText(view->title()));
    connect(view, &DocumentView::titleChanged, this, [this, view] {
        const int i = m_tabs->indexOf(view);
        if (i >= 0)
            m_tabs->setTabText(i, literalMnemonicText(view->title()));
        updateTitle();
    });
    if (makeCurrent)
        m_tabs->setCurrentIndex(index);
    updateTitle();
}

DocumentView* DocumentWindow::takeView(DocumentView* view)
{
    const int index = m_tabs->indexOf(view);
    if (index < 0)
        return nullptr;
    m_tabs->removeTab(index);
    disconnect(view, &DocumentView::titleChanged, this, nullptr);
    view->setParent(nullptr);
    updateTitle();
    return view;
}

void DocumentWindow::addPage(QWidget* page, int index)
{
    const int at = m_tabs->insertTab(index, page, literalMnemonicText(page->windowTitle()));
    m_tabs->setCurrentIndex(at);
    updateTitle();
}

void DocumentWindow::removePage(QWidget* page)
{
    const int index = m_tabs->indexOf(page);
    if (index < 0)
        return;
    m_tabs->removeTab(index);
    page->hide();
    page->deleteLater();
    updateTitle();
    if (m_tabs->count() == 0)
        close();
}

void DocumentWindow::closeEvent(QCloseEvent* event)
{
    // Each tab's document decides for itself (it may have unsaved edits); the window goes once
    // its last document has gone. Pages without a document go with the window.
    if (!views().isEmpty()) {
        emit windowCloseRequested(this);
        // The tabs that went took the window's own close() with them (a close can't nest in its
        // closing), so the window goes here once no document is left.
        if (!views().isEmpty()) {
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

void DocumentWindow::updateTitle()
{
    if (const DocumentView* view = currentView())
        setWindowTitle(view->windowTitleText());
    else if (const QWidget* page = m_tabs->currentWidget())
        setWindowTitle(page->windowTitle());
    else
        setWindowTitle(QStringLiteral("Parvel"));
}

DocumentWindows::DocumentWindows(Settings& settings, QObject* parent)
    : QObject(parent), m_settings(settings)
{
}

DocumentWindows::~DocumentWindows()
{
    const QList<DocumentWindow*> all = windows();
    m_windows.clear();
    for (DocumentWindow* w : all) {
        disconnect(w, nullptr, this, nullptr);
        delete w;
    }
}

QList<DocumentWindow*> DocumentWindows::windows() const
{
    QList<DocumentWindow*> out;
    for (const QPointer<DocumentWindow>& w : m_windows) {
        if (w)
            out << w.data();
    }
    return out;
}

DocumentWindow* DocumentWindows::windowOf(const DocumentView* view) const
{
    for (DocumentWindow* w : windows()) {
        if (w->views().contains(const_cast<DocumentView*>(view)))
            return w;
    }
    return nullptr;
}

DocumentView* DocumentWindows::viewOf(const OpenDocument* document) const
{
    for (DocumentView* view : allViews()) {
        if (view->document() == document)
            return view;
    }
    return nullptr;
}

QList<DocumentView*> DocumentWindows::allViews() const
{
    QList<DocumentView*> out;
    for (DocumentWindow* w : windows())
        out << w->views();
    return out;
}

DocumentWindow* DocumentWindows::newWindow()
{
    auto* window = new DocumentWindow;
    window->installEventFilter(this);
    m_windows.prepend(window);
    connect(window, &QObject::destroyed, this, [this] {
        m_windows.removeIf([](const QPointer<DocumentWindow>& w) { return w.isNull(); });
    });
    if (m_setup)
        m_setup(window);
    return window;
}

DocumentWindow* DocumentWindows::place(DocumentView* view)
{
    // Only a stored Boolean false keeps documents in windows of their own.
    const bool tabs =
        m_tabbingOverride.value_or(settingBool(m_settings, SettingKeys::openInTabs));
    DocumentWindow* target = nullptr;
    if (tabs) {
        for (DocumentWindow* w : windows()) {
            if (w->isVisible()) {
                target = w;
                break;
            }
        }
    }
    const bool own = !target;
    if (own)
        target = newWindow();
    target->addView(view);
    target->show();
    if (own)
        target->fitOnScreen(target->size()); // again, now that its frame is known
    raiseWithSheets(target->windowHandle());
    view->setFocus(Qt::OtherFocusReason); // a hidden window could not take it before
    makeFrontMost(target);
    return target;
}

void DocumentWindows::bringToFront(DocumentView* view)
{
    DocumentWindow* window = windowOf(view);
    if (!window)
        return;
    window->tabs()->setCurrentWidget(view);
    window->show();
    raiseWithSheets(window->windowHandle());
    makeFrontMost(window);
}

namespace {

void centreOnScreen(DocumentWindow* window)
{
    window->fitOnScreen(window->size());
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    // The title bar stays on the screen even if the window is still wider than its free area.
    window->move(std::max(frame.left(), area.left()), std::max(frame.top(), area.top()));
}

} // namespace

DocumentWindow* DocumentWindows::newTabHost() const
{
    if (auto* key = qobject_cast<DocumentWindow*>(QApplication::activeWindow()); key && !key->isMinimized())
        return key;
    for (DocumentWindow* w : windows()) {
        if (w->isVisible() && !w->isMinimized())
            return w;
    }
    return nullptr;
}

DocumentWindow* DocumentWindows::openTab(QWidget* page)
{
    DocumentWindow* window = newTabHost();
    const bool own = !window;
    if (window) {
        window->addPage(page, window->tabs()->currentIndex() + 1);
    } else {
        window = newWindow();
        window->addPage(page);
        window->fitOnScreen(defaultSize);
        centreOnScreen(window);
    }
    window->show();
    if (own)
        centreOnScreen(window); // again, now that its frame is known
    raiseWithSheets(window->windowHandle());
    page->setFocus(Qt::OtherFocusReason);
    makeFrontMost(window);
    return window;
}

void DocumentWindows::makeFrontMost(DocumentWindow* window)
{
    m_windows.removeAll(window);
    m_windows.prepend(window);
}

void DocumentWindows::moveTabToNewWindow(DocumentView* view)
{
    DocumentWindow* from = windowOf(view);
    if (!from || from->tabCount() < 2)
        return; // already alone in its window
    from->takeView(view);
    DocumentWindow* to = newWindow();
    to->addView(view);
    const QRect geometry = from->geometry();
    to->setGeometry(geometry.translated(32, 32));
    to->show();
    to->raise();
    to->activateWindow();
}

void DocumentWindows::mergeAllWindows()
{
    const QList<DocumentWindow*> all = windows();
    if (all.size() < 2)
        return;
    DocumentWindow* into = all.first();
    for (DocumentWindow* w : all.mid(1)) {
        for (DocumentView* view : w->views())
            into->addView(w->takeView(view), false);
        w->close();
    }
    into->raise();
    into->activateWindow();
}

namespace {

// Places a window so that its frame, title bar included, fills `frame`: a window's geometry is
// only its inside, and placing that at the screen's top would push the title bar off it.
void placeFrame(QWidget* window, const QRect& frame)
{
    const QRect inside = window->geometry();
    const QRect outside = window->frameGeometry();
    window->setGeometry(frame.adjusted(inside.left() - outside.left(), inside.top() - outside.top(),
                                       inside.right() - outside.right(),
                                       inside.bottom() - outside.bottom()));
}

} // namespace

bool DocumentWindows::showSideBySide()
{
    const QList<DocumentWindow*> all = windows();
    DocumentWindow* key = qobject_cast<DocumentWindow*>(QApplication::activeWindow());
    if (!key)
        key = all.isEmpty() ? nullptr : all.first();
    if (!key)
        return false;
    DocumentWindow* partner = nullptr;
    if (key->tabCount() > 1) {
        DocumentView* other = nullptr;
        for (DocumentView* v : key->views()) {
            if (v != key->currentView()) {
                other = v;
                break;
            }
        }
        moveTabToNewWindow(other);
        partner = windowOf(other);
    } else {
        for (DocumentWindow* w : all) {
            if (w != key && w->isVisible()) {
                partner = w;
                break;
            }
        }
    }
    if (!partner) {
        QApplication::beep();
        return false;
    }
    QTimer::singleShot(0, key, [key, partner = QPointer<DocumentWindow>(partner)] {
        if (!partner)
            return;
        QScreen* screen = key->screen() ? key->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        const int half = area.width() / 2;
        key->setMinimumSize(0, 0);
        partner->setMinimumSize(0, 0);
        placeFrame(key, QRect(area.left(), area.top(), half, area.height()));
        placeFrame(partner, QRect(area.left() + half, area.top(), area.width() - half, area.height()));
        partner->raise();
        key->raise();
        key->activateWindow();
    });
    return true;
}

void DocumentWindows::removeView(DocumentView* view)
{
    if (DocumentWindow* w = windowOf(view)) {
        w->takeView(view);
        if (w->tabCount() == 0)
            w->close();
    }
    delete view;
}

bool DocumentWindows::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        if (auto* w = qobject_cast<DocumentWindow*>(watched)) {
            makeFrontMost(w);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace parvel
