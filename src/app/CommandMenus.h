#pragma once

#include "app/PDFCommands.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace parvel {

class DocumentView;

// The menus of one document window's menu bar, built from the commands table. Enabled states
// and titles follow the window's current document and every change of what the rules read.
// Items that only change the document state are carried out here; the rest go to `handler`.
class CommandMenus : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(Command command)>;
    using FocusedView = std::function<DocumentView*()>;

    CommandMenus(QMenuBar* bar, const PDFCommands& commands, FocusedView focusedView,
                 Handler handler, QObject* parent = nullptr);

    QAction* action(Command command) const { return m_actions.value(command); }
    QMenu* menu(MenuKind kind) const { return m_menus.value(kind); }
    // Call when the window's current document changes.
    void focusChanged();
    // Recomputes enabled states and titles now.
    void refresh();

private:
    void scheduleRefresh();
    void trigger(Command command);

    const PDFCommands& m_commands;
    FocusedView m_focusedView;
    Handler m_handler;
    QHash<Command, QAction*> m_actions;
    QHash<MenuKind, QMenu*> m_menus;
    QPointer<DocumentView> m_watched;
    QList<QMetaObject::Connection> m_watches;
    bool m_refreshQueued = false;
};

} // namespace parvel
