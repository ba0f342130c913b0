/*
 * Builds a row of buttons and menus that act on a DocState, its undo manager and the current page
 * view, and mirrors that state back into the controls. A click changes the state, and the state's
 * signals then run refresh(), which sets what is checked, enabled and visible. Undo availability
 * has its own path through refreshUndo(), driven by the undo manager's signal as well. Buttons are
 * found again by object name, so the names given to addButton() must match those used in the
 * refresh methods. The state is held weakly, and handlers do nothing once it is gone.
 */
#include "window/DocToolbar.h"

#include "canvas/PageView.h"
#include "document/DocState.h"
#include "document/UndoManager.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/DocumentSheets.h"
#include "window/WindowParts.h"
#include "window/ZoomLevel.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

namespace parvel {

DocToolbar::DocToolbar(DocState& state, std::function<PageView*()> pageView, WindowActions actions,
                       QWidget* parent)
    : QWidget(parent), m_state(&state), m_pageView(std::move(pageView)),
      m_actions(std::move(actions))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(4);

    // Leading.
    connect(addButton(row, "sidebar", "sidebar.left", tr("Show or hide the sidebar")),
            &QToolButton::clicked, this, [this] {
                if (m_state)
                    m_state->setShowSidebar(!m_state->showSidebar());
            });
    connect(addButton(row, "undo", "arrow.uturn.backward", tr("Undo")), &QToolButton::clicked, this,
            &DocToolbar::undo);
    connect(addButton(row, "redo", "arrow.uturn.forward", tr("Redo")), &QToolButton::clicked, this,
            &DocToolbar::redo);
    // An empty slot that keeps its place after Redo; addStatusWidget() fills it later.
    m_status = new QHBoxLayout;
    m_status->setSpacing(6);
    row->addLayout(m_status);
    QToolButton* own = addButton(row, "ownWindow", "macwindow.on.rectangle",
                                 tr("Open this PDF in its own window, or next to the other one (or "
                                    "drag its tab out)"));
    own->setPopupMode(QToolButton::InstantPopup);
    // setMenu() does not take ownership, so the button is made the menu's parent and deletes it.
    m_windowMenu = new QMenu(own);
    m_windowMenu->addAction(Symbols::icon("macwindow.on.rectangle"), tr("Open in Separate Window"),
                            this, [this] {
                                // Either callback may be left unset by the creator, and calling an
                                // empty std::function would throw.
                                if (m_actions.openInSeparateWindow)
                                    m_actions.openInSeparateWindow();
                            });
    m_windowMenu->addAction(Symbols::icon("rectangle.split.2x1"), tr("Show Side by Side"), this,
                            [this] {
                                if (m_actions.showSideBySide)
                                    m_actions.showSideBySide();
                            });
    own->setMenu(m_windowMenu);
    row->addStretch(1);

    // Centre: the mode picker.
    auto* modes = new QWidget(this);
    auto* modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    // The order matters twice: refresh() compares position i with allModes()[i], and it addresses
    // Pages and Tools as m_modes[1] and m_modes[2]. A new or moved segment needs both adjusted.
    const struct {
        const char* name;
        const char* title;
        const char* symbol;
        DocMode mode;
    } segments[] = {{"modeDocument", QT_TR_NOOP("Document"), "doc.richtext", DocMode::document},
                    {"modePages", QT_TR_NOOP("Pages"), "square.grid.2x2", DocMode::pages},
                    {"modeTools", QT_TR_NOOP("Tools"), "wand.and.stars", DocMode::tools}};
    for (const auto& segment : segments) {
        QToolButton* button = addButton(modeRow, segment.name, segment.symbol, tr(segment.title));
        button->setCheckable(true);
        button->setAccessibleName(tr(segment.title));
        const DocMode mode = segment.mode;
        connect(button, &QToolButton::clicked, this, [this, mode] {
            if (m_state && m_state->mode() != mode)
                m_state->setMode(mode);
            // A checkable button flips itself on each click, so clicking the current mode would
            // leave it unchecked while the state stays unchanged and no signal comes. Refreshing
            // here puts the check marks back in line with the state.
            refresh();
        });
        m_modes << button;
    }
    modes->setToolTip(tr("Edit the document, arrange its pages, or run a PDF tool"));
    row->addWidget(modes);
    row->addStretch(1);

    // Trailing.
    QToolButton* layout = addButton(row, "layout", "rectangle.split.1x2", tr("Page layout"));
    layout->setPopupMode(QToolButton::InstantPopup);
    m_layoutMenu = new QMenu(layout);
    m_layoutMenu->addSection(tr("Layout"));
    m_layouts = new QActionGroup(this);
    for (Layout value : allLayouts()) {
        QAction* action = m_layoutMenu->addAction(title(value));
        action->setCheckable(true);
        // The enum value travels as the action's data, which refresh() compares with the state to
        // find the action to check.
        action->setData(int(value));
        m_layouts->addAction(action);
        // triggered comes from the person's choice and not from setChecked(), so refresh() can
        // update the check marks without writing the layout back to the state.
        connect(action, &QAction::triggered, this, [this, value] {
            if (m_state)
                m_state->setLayout(value);
        });
    }
    m_layoutMenu->addSection(tr("Look"));
    m_looks = new QActionGroup(this);
    const QStringList lookTitles = {tr("Normal"), tr("Sepia"), tr("Night")};
    for (Look value : allLooks()) {
        // The title is looked up by the enum's numeric value, so lookTitles must follow the
        // numbering of Look. A value past the end of the list gives an empty title rather than a
        // crash.
        QAction* action = m_layoutMenu->addAction(lookTitles.value(int(value)));
        action->setCheckable(true);
        action->setData(int(value));
        m_looks->addAction(action);
        connect(action, &QAction::triggered, this, [this, value] {
            if (m_state)
                m_state->setLook(value);
        });
    }
    m_layoutMenu->addSeparator();
    m_layoutMenu->addAction(tr("Fit to window"), this, [this] {
        // The page view is asked for at the moment of use instead of being stored, since there may
        // be none or a different one by then. Without a view the command does nothing.
        if (PageView* view = m_pageView ? m_pageView() : nullptr)
            view->setAutoScales(true);
    });
    m_layoutMenu->addAction(tr("Actual size"), this, [this] {
        if (PageView* view = m_pageView ? m_pageView() : nullptr)
            view->setScaleFactor(1.0);
    });
    // Brings the check marks up to date just before the menu is seen.
    connect(m_layoutMenu, &QMenu::aboutToShow, this, &DocToolbar::refresh);
    layout->setMenu(m_layoutMenu);

    connect(addButton(row, "zoomOut", "minus.magnifyingglass", tr("Zoom out")),
            &QToolButton::clicked, this, [this] {
                if (PageView* view = m_pageView ? m_pageView() : nullptr)
                    view->zoomOut();
            });
    // The member is passed because the pageView parameter was already moved from in the
    // initialiser list.
    m_zoom = new ZoomLevel(state, m_pageView, this);
    row->addWidget(m_zoom);
    connect(addButton(row, "zoomIn", "plus.magnifyingglass", tr("Zoom in")), &QToolButton::clicked,
            this, [this] {
                if (PageView* view = m_pageView ? m_pageView() : nullptr)
                    view->zoomIn();
            });
    connect(addButton(row, "search", "magnifyingglass", tr("Search")), &QToolButton::clicked, this,
            [this] {
                if (!m_state)
                    return;
                // The tab is chosen before the sidebar is shown, so a hidden sidebar appears with
                // search already in front. Unlike the sidebar button this never hides it: a second
                // click leaves everything as it is.
                if (m_state->sidebar() != SidebarTab::search)
                    m_state->setSidebar(SidebarTab::search);
                if (!m_state->showSidebar())
                    m_state->setShowSidebar(true);
            });
    connect(addButton(row, "shareLink", "link", tr("Share a link to this PDF")),
            &QToolButton::clicked, this, [this] {
                if (m_state && !m_state->showShareLink())
                    m_state->setShowShareLink(true);
            });
    // make() can return null, in which case the row simply goes without these buttons.
    if (QWidget* send = WindowParts::make(WindowPart::sendButtons, state, QString(), this))
        row->addWidget(send);
    connect(addButton(row, "sidePanel", "sidebar.right", tr("Show or hide the side panel")),
            &QToolButton::clicked, this, [this] {
                if (m_state)
                    m_state->setShowInspector(!m_state->showInspector());
            });

    // These are the changes that can alter what refresh() shows. The loop variable has one deduced
    // type, so each signal in the list must have the same signature.
    for (auto changed : {&DocState::tabCountChanged, &DocState::modeChanged,
                         &DocState::layoutChanged, &DocState::lookChanged, &DocState::markChanged,
                         &DocState::selectedChanged, &DocState::selectedBlocksChanged,
                         &DocState::selectedImageChanged, &DocState::revisionChanged})
        connect(&state, changed, this, &DocToolbar::refresh);
    // Connected once, to the manager the state has now; refreshUndo() nevertheless asks the state
    // for its manager on each run.
    if (UndoManager* undo = state.undo())
        connect(undo, &UndoManager::changed, this, &DocToolbar::refreshUndo);
    // Sets the initial look, as no signal has fired yet. It has to come after all buttons exist,
    // because the refresh methods use the result of button() without a null check.
    refresh();
}

QToolButton* DocToolbar::addButton(QHBoxLayout* row, const QString& name, const QString& symbol,
                                   const QString& help)
{
    // The toolbar is the first parent; for the mode picker, adding the button to a row that
    // belongs to another widget moves it under that widget.
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(symbol, Palette::ink2));
    button->setIconSize({16, 16});
    button->setToolTip(help);
    row->addWidget(button);
    return button;
}

QToolButton* DocToolbar::button(const QString& name) const
{
    // The search is recursive, so it also reaches the mode buttons nested in their own container.
    // An unknown name gives null.
    return findChild<QToolButton*>(name);
}

void DocToolbar::addStatusWidget(QWidget* widget)
{
    m_status->addWidget(widget, 0, Qt::AlignVCenter);
}

void DocToolbar::undo()
{
    if (!m_state)
        return;
    if (UndoManager* manager = m_state->undo())
        manager->undo();
    // The step may have touched what was selected, and every page cache is stale now.
    if (m_state->selected())
        m_state->setSelected(std::nullopt);
    // Runs even when there is no undo manager or nothing was undone, so views that follow the
    // revision redraw in any case.
    m_state->bumpRevision();
}

void DocToolbar::redo()
{
    if (!m_state)
        return;
    if (UndoManager* manager = m_state->undo())
        manager->redo();
    // As in undo(), the selection is dropped because the step may have changed or removed what it
    // refers to.
    if (m_state->selected())
        m_state->setSelected(std::nullopt);
    m_state->bumpRevision();
}

void DocToolbar::refreshUndo()
{
    UndoManager* manager = m_state ? m_state->undo() : nullptr;
    QToolButton* undo = button("undo");
    QToolButton* redo = button("redo");
    undo->setEnabled(manager && manager->offersUndo());
    redo->setEnabled(manager && manager->offersRedo());
    // The manager supplies the tooltip so that it can name the step; the plain word is the
    // fallback without a manager.
    undo->setToolTip(manager ? manager->undoMenuTitle() : tr("Undo"));
    redo->setToolTip(manager ? manager->redoMenuTitle() : tr("Redo"));
}

void DocToolbar::refresh()
{
    if (!m_state)
        return;
    const DocState& state = *m_state;
    refreshUndo();
    // Separating a tab or placing two side by side needs a second tab, so with one tab the button
    // is hidden.
    button("ownWindow")->setVisible(state.tabCount() >= 2);
    // The mode buttons are in no exclusive group; comparing each with the state's mode is what
    // keeps just the current one checked.
    for (int i = 0; i < m_modes.size(); ++i)
        m_modes[i]->setChecked(allModes().value(i) == state.mode());
    // What the program does not have yet stays disabled.
    m_modes[1]->setEnabled(WindowParts::has(WindowPart::pagesView));
    m_modes[2]->setEnabled(WindowParts::has(WindowPart::toolsPage));
    button("shareLink")->setEnabled(DocumentSheets::has(QStringLiteral("showShareLink")));
    for (QAction* action : m_layouts->actions())
        action->setChecked(action->data().toInt() == int(state.layout()));
    for (QAction* action : m_looks->actions())
        action->setChecked(action->data().toInt() == int(state.look()));
    // Removed, not disabled, while the side panel would have nothing to show.
    button("sidePanel")->setVisible(state.hasSelection());
}

} // namespace parvel
