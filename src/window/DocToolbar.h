#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QActionGroup;
class QHBoxLayout;
class QMenu;
class QToolButton;

namespace parvel {

class DocState;
class PageView;
class ZoomLevel;

// The document window's toolbar: sidebar, Undo and Redo, the save status, the window menu of a
// tabbed window, the mode picker, the layout and look menu, the zoom controls, search, share
// link, the e-mail and share buttons and the side-panel button. It keeps no state: each control sets a DocState property,
// calls the undo manager or the page view.
class DocToolbar : public QWidget {
    Q_OBJECT
public:
    struct WindowActions {
        std::function<void()> openInSeparateWindow;
        std::function<void()> showSideBySide;
    };

    DocToolbar(DocState& state, std::function<PageView*()> pageView, WindowActions actions,
               QWidget* parent = nullptr);

    // Where the save status pill goes (item 3).
    void addStatusWidget(QWidget* widget);

    QToolButton* button(const QString& name) const; // by object name: "undo", "search"…
    QMenu* layoutMenu() const { return m_layoutMenu; }
    QMenu* windowMenu() const { return m_windowMenu; }
    ZoomLevel* zoomLevel() const { return m_zoom; }

    void undo();
    void redo();

private:
    QToolButton* addButton(QHBoxLayout* row, const QString& name, const QString& symbol,
                           const QString& help);
    void refresh();
    void refreshUndo();

    QPointer<DocState> m_state;
    std::function<PageView*()> m_pageView;
    WindowActions m_actions;
    QHBoxLayout* m_status = nullptr;
    QMenu* m_layoutMenu = nullptr;
    QMenu* m_windowMenu = nullptr;
    QActionGroup* m_layouts = nullptr;
    QActionGroup* m_looks = nullptr;
    QList<QToolButton*> m_modes;
    ZoomLevel* m_zoom = nullptr;
};

} // namespace parvel
