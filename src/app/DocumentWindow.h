#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <optional>

class QTabWidget;

namespace parvel {

class DocumentView;
class Settings;

// A window of document tabs. Every document window belongs to one tab group, its own; tabs can
// leave for a window of their own, and all windows can be merged into one. Beside documents a
// tab can hold a page without one (the start page of a new tab), titled by its window title.
class DocumentWindow : public QMainWindow {
    Q_OBJECT
public:
    static inline const QString TabbingIdentifier = QStringLiteral("Parvel.document");

    explicit DocumentWindow(QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    int tabCount() const;
    QList<DocumentView*> views() const;
    DocumentView* currentView() const;

    void addView(DocumentView* view, bool makeCurrent = true);
    // Takes the view out of this window without closing its document.
    DocumentView* takeView(DocumentView* view);

    // A page without a document, as a tab at `index` (the end for -1) that becomes current.
    void addPage(QWidget* page, int index = -1);
    // Closes the page's tab and deletes the page later; the window goes with its last tab.
    void removePage(QWidget* page);

    // Resizes to `wanted`, made no larger than the free area of the window's screen.
    void fitOnScreen(const QSize& wanted);

signals:
    // The person asked to close a tab, or the window (once per tab); the owner decides.
    void closeRequested(DocumentView* view);
    void windowCloseRequested(DocumentWindow* window);
    void moveTabToNewWindowRequested(DocumentView* view);
    void newTabRequested(); // the tab bar's "+" button

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void updateTitle();

    QTabWidget* m_tabs = nullptr;
};

// Every document window of the program, in front-to-back order, and the rule by which a new
// document joins one of them: as a tab of the front-most visible window unless "openInTabs" is
// stored as false.
class DocumentWindows : public QObject {
    Q_OBJECT
public:
    explicit DocumentWindows(Settings& settings, QObject* parent = nullptr);
    ~DocumentWindows() override;

    QList<DocumentWindow*> windows() const; // front-most first
    DocumentWindow* windowOf(const DocumentView* view) const;
    DocumentView* viewOf(const class OpenDocument* document) const;
    QList<DocumentView*> allViews() const;

    // Shows a new document's view: joins a window or opens its own (1320 × 860).
    DocumentWindow* place(DocumentView* view);
    void bringToFront(DocumentView* view);

    // The window a new tab joins: the key window when it is a document window, else the
    // front-most document window on screen (a minimised one is not); none without either.
    DocumentWindow* newTabHost() const;
    // Shows `page` as a new tab after the current tab of the new-tab host, or, without a host,
    // in a window of its own centred on the screen (1320 × 860); the page's window comes to the
    // front as the key window.
    DocumentWindow* openTab(QWidget* page);

    void moveTabToNewWindow(DocumentView* view);
    void mergeAllWindows();
    // The key window and one other document window side by side on the screen; false (with a
    // beep) when there is no partner.
    bool showSideBySide();

    // Removes the view's tab (its window closes with its last tab) and deletes the view.
    void removeView(DocumentView* view);

    // Hooks a new window up to its owner (menus, close handling).
    void setWindowSetup(std::function<void(DocumentWindow*)> setup) { m_setup = std::move(setup); }

    // While set, new documents join a window (true) or get their own (false) whatever
    // "openInTabs" says: for opening several files the way the person just chose.
    void setTabbingOverride(std::optional<bool> tabs) { m_tabbingOverride = tabs; }
    std::optional<bool> tabbingOverride() const { return m_tabbingOverride; }

private:
    DocumentWindow* newWindow();
    void makeFrontMost(DocumentWindow* window);
    bool eventFilter(QObject* watched, QEvent* event) override;

    Settings& m_settings;
    QList<QPointer<DocumentWindow>> m_windows; // activation order, front-most first
    std::function<void(DocumentWindow*)> m_setup;
    std::optional<bool> m_tabbingOverride;
};

} // namespace parvel
