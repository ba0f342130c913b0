/*
 * Builds a window's menus from the commands table and keeps each action's enabled state in step
 * with the focused view. Changes arrive two ways: opening a menu refreshes at once, while signals
 * from the watched document queue a single refresh for the next turn of the event loop. A chosen
 * item is checked again, offered to PDFCommands::perform and, if not carried out there, passed to
 * the handler.
 */
#include "app/CommandMenus.h"

#include "app/DocumentView.h"
#include "document/DocState.h"
#include "document/UndoManager.h"
#include "window/MnemonicText.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace parvel {

// `commands` is kept by reference and must outlive this object. `focusedView` is already called
// before the constructor returns, through focusChanged(), so it has to be usable by then; an unset
// one counts as no view.
CommandMenus::CommandMenus(QMenuBar* bar, const PDFCommands& commands, FocusedView focusedView,
                           Handler handler, QObject* parent)
    : QObject(parent), m_commands(commands), m_focusedView(std::move(focusedView)),
      m_handler(std::move(handler))
{
    for (const MenuSpec& spec : PDFCommands::menus()) {
        QMenu* menu = bar->addMenu(spec.title);
        m_menus.insert(spec.kind, menu);
        // Titles and the tests that look at the disk are brought up to date as a menu opens.
        connect(menu, &QMenu::aboutToShow, this, &CommandMenus::refresh);
        for (const MenuEntry& entry : spec.entries) {
            if (!entry.command) {
                menu->addSeparator();
                continue;
            }
            const Command command = *entry.command;
            QAction* action = menu->addAction(literalMnemonicText(entry.title));
            QList<QKeySequence> keys;
            for (const QKeySequence& key : {entry.shortcut, entry.alternate})
                if (!key.isEmpty())
                    keys << key;
            action->setShortcuts(keys);
            if (keys.size() > 1) {
                // A menu shows only the first key; the text after a tab takes its place.
                QStringList shown;
                for (const QKeySequence& key : std::as_const(keys))
                    shown << key.toString(QKeySequence::NativeText);
                action->setText(literalMnemonicText(entry.title) + QLatin1Char('\t') +
                                shown.join(QStringLiteral(", ")));
            }
            // Every document window has its own menu bar with the same keys; the window context
            // keeps them from clashing.
            action->setShortcutContext(Qt::WindowShortcut);
            // Without this, Qt on macOS may move an item to the application menu because of its
            // text.
            action->setMenuRole(QAction::NoRole);
            connect(action, &QAction::triggered, this, [this, command] { trigger(command); });
            m_actions.insert(command, action);
        }
    }
    focusChanged();
}

void CommandMenus::trigger(Command command)
{
    // The document is the one focused when the item is chosen.
    DocumentView* view = m_focusedView ? m_focusedView() : nullptr;
    // The enabled state shown may be out of date while a refresh is still queued, so the rules are
    // asked again with the current state. Without a view the state is null.
    DocState* state = view ? view->state() : nullptr;
    // Undo is offered while the document refuses it for a moment, so that choosing it says why.
    if (!m_commands.isEnabled(command, state, view && view->undoManager()->offersUndo(),
                              view && view->undoManager()->offersRedo()))
        return;
    if (!PDFCommands::perform(command, state) && m_handler)
        m_handler(command);
    if (command == Command::findInPDF && view)
        view->focusSearchField();
    // Also covers commands that change what the rules read without sending a watched signal.
    scheduleRefresh();
}

void CommandMenus::focusChanged()
{
    // Old connections go first; otherwise a document left behind would keep causing refreshes, and
    // repeated calls would connect the same signals twice.
    for (const QMetaObject::Connection& c : std::as_const(m_watches))
        disconnect(c);
    m_watches.clear();
    m_watched = m_focusedView ? m_focusedView() : nullptr;
    if (DocumentView* view = m_watched) {
        DocState* state = view->state();
        for (auto signal : {&DocState::modeChanged, &DocState::selectedPagesChanged,
                            &DocState::resultsChanged, &DocState::fileURLChanged,
                            &DocState::selectedChanged, &DocState::selectedImageChanged,
                            &DocState::selectedBlocksChanged, &DocState::editsHeldChanged})
            m_watches << connect(state, signal, this, &CommandMenus::scheduleRefresh);
        m_watches << connect(view->undoManager(), &UndoManager::changed, this,
                             &CommandMenus::scheduleRefresh);
        // The refresh is queued because the view is already partly torn down while this signal is
        // sent.
        m_watches << connect(view, &QObject::destroyed, this, &CommandMenus::scheduleRefresh);
    }
    refresh();
}

void CommandMenus::scheduleRefresh()
{
    // Several signals in one turn, such as a mode change and a new selection, end in one refresh.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so that a change made during it can queue another.
        m_refreshQueued = false;
        refresh();
    });
}

void CommandMenus::refresh()
{
    DocumentView* view = m_focusedView ? m_focusedView() : nullptr;
    // The focus moved without a call to focusChanged(), or the watched view is gone and its
    // pointer has become null. focusChanged() stores the current view before calling back here, so
    // the second pass finds both equal and goes on.
    if (view != m_watched) {
        focusChanged(); // refreshes
        return;
    }
    const DocState* state = view ? view->state() : nullptr;
    const bool canUndo = view && view->undoManager()->offersUndo();
    const bool canRedo = view && view->undoManager()->offersRedo();
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        it.value()->setEnabled(m_commands.isEnabled(it.key(), state, canUndo, canRedo));
        if (it.key() == Command::readAloud)
            it.value()->setText(literalMnemonicText(m_commands.title(it.key())));
    }
    // "Undo Delete Pages": the step's name follows the item's title.
    if (view) {
        const QString undoName = view->undoManager()->undoActionName();
        const QString redoName = view->undoManager()->redoActionName();
        // value() gives a null action for a command that has no entry, so the table has to contain
        // both undo and redo.
        m_actions.value(Command::undo)->setText(
            literalMnemonicText(undoName.isEmpty() ? tr("Undo") : tr("Undo %1").arg(undoName)));
        m_actions.value(Command::redo)->setText(
            literalMnemonicText(redoName.isEmpty() ? tr("Redo") : tr("Redo %1").arg(redoName)));
    } else {
        m_actions.value(Command::undo)->setText(tr("Undo"));
        m_actions.value(Command::redo)->setText(tr("Redo"));
    }
}

} // namespace parvel
