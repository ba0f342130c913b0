#pragma once

#include "document/DocumentController.h"
#include "window/DocumentLayout.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QVBoxLayout;

#include <memory>

namespace parvel {

class PageView;
class CanvasArea;
class DocToolbar;
class StatusBar;
class ToolRow;
class CanvasHost;
class CanvasView;
class OpenHelpers;
class PaletteOverlay;
class SavePill;
class Settings;
class SheetPresenter;
class PendingRequests;
class UndoManager;
class DocState;

// The content of one document tab: it makes the window's document state and lays the window
// out by mode: in Document mode the sidebar, the document column (canvas area with its
// messages) and the inspector or the assistant's panel; in Pages and Tools mode the page grid
// or the tools page alone. It presents the state's sheets, carries out what waited for this
// document (a tool or an action from the desktop, the tour), brings back where the person left
// the file, records the file among the recent PDFs and reports the number of tabs of its window
// to its state.
class DocumentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int pendingActionDelayMs = 700;
    static constexpr int pendingToolDelayMs = 600;
    static constexpr int tourDelayMs = 900;

    DocumentView(OpenDocument* document, PendingRequests& pending, Settings& settings,
                 QWidget* parent = nullptr);
    ~DocumentView() override;

    OpenDocument* document() const { return m_document; }
    DocState* state() const { return m_state.get(); }
    PageView* pageView() const { return m_pageView; }
    // The page view of the document view that holds `widget`; null outside any.
    static PageView* pageViewAround(QWidget* widget);
    CanvasView* canvas() const;
    CanvasArea* canvasArea() const { return m_canvasArea; }
    UndoManager* undoManager() const { return m_undo; }
    SheetPresenter* sheets() const { return m_sheets; }
    PaletteOverlay* paletteOverlay() const { return m_palette; }
    OpenHelpers* openHelpers() const { return m_openHelpers; }

    // The file name without its extension, "Untitled" for a document never saved; with a mark
    // while it has unsaved edits.
    QString title() const;
    // The window's title bar: "Report — 3 pages".
    QString windowTitleText() const;
    // "1 page", "2 pages", "0 pages".
    QString subtitle() const;
    // The name the page grid, the tools page and the sheets use: "Document" when never saved.
    QString displayName() const;
    static QString subtitleFor(int pageCount);

    // Puts the keyboard in the sidebar's search field, once Find has shown it, so that what is
    // typed next is searched for rather than taken as tool keys.
    void focusSearchField();

    // The save-status pill at the top of the document.
    void addSavePill(DocumentController& controller, Settings& settings);
    SavePill* savePill() const { return m_savePill; }

    // The tab count last reported by the window (1 outside any tab group).
    int tabCount() const;

    // The layout applied last, and the views placed by it (null while not shown or not made).
    const DocumentLayout& currentLayout() const { return m_layout; }
    QWidget* sidebarView() const;
    QWidget* rightPanelView() const;
    QWidget* documentColumn() const { return m_column; }
    DocToolbar* toolbar() const { return m_toolbar; }
    ToolRow* toolRow() const { return m_toolRow; }
    StatusBar* statusBar() const { return m_statusBar; }
    QWidget* mainView() const; // the page grid or the tools page while one fills the window

signals:
    // The toolbar's window menu.
    void separateWindowRequested();
    void sideBySideRequested();
    void titleChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectFields();
    void firstShown();
    void reportTabCount();
    void relayout();
    QWidget* ensure(QPointer<QWidget>& slot, int part, int width);
    void lendWidthToInspector(bool document, QWidget* panel, QWidget* sidebar);
    void runLaunchHandoffs();
    void startRepairAfterFirstPage();
    void performAction(const QString& action);
    void openTool(const QString& slug);
    std::optional<QUrl> url() const;

    QPointer<OpenDocument> m_document;
    PendingRequests& m_pending;
    Settings& m_settings;
    std::unique_ptr<DocState> m_state;
    UndoManager* m_undo = nullptr;
    CanvasHost* m_host = nullptr;
    PageView* m_pageView = nullptr;
    SavePill* m_savePill = nullptr;
    DocToolbar* m_toolbar = nullptr;
    ToolRow* m_toolRow = nullptr;
    StatusBar* m_statusBar = nullptr;
    QHBoxLayout* m_body = nullptr;
    QWidget* m_column = nullptr;
    QHBoxLayout* m_work = nullptr; // the canvas and the right-hand panel, under the tool row
    CanvasArea* m_canvasArea = nullptr;
    QPointer<QWidget> m_sidebar; // the sidebar with its divider
    QPointer<QWidget> m_inspector;
    QPointer<QWidget> m_aiPanel;
    QPointer<QWidget> m_pages;
    QPointer<QWidget> m_tools;
    SheetPresenter* m_sheets = nullptr;
    PaletteOverlay* m_palette = nullptr;
    OpenHelpers* m_openHelpers = nullptr;
    DocumentLayout m_layout;
    QTimer m_tabTimer;
    bool m_shown = false;
    bool m_gestureHeld = false;          // a mouse button is down on the page
    bool m_relayoutAfterGesture = false; // a panel change waits for it to come up
    bool m_redactedSinceSave = false; // the kept original must go at the next save
};

} // namespace parvel
