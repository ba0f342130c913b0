#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace parvel {

// The undo history of one document window.
//
// An operation makes its change first and then registers the closure that reverts it. The
// closure normally reverts by calling the same operation with the old values; that call
// registers its own inverse, and because the manager is undoing at that moment, the inverse
// becomes the redo step (and while redoing, the undo step again). Registrations outside an
// explicit group form a step each; a group gathers everything registered while it is open into
// one step.
//
// A group never stays open across a suspension point (a co_await): whatever else happened in
// the meantime, the person's own edits included, would land in it. Work that awaits an answer
// first, then applies it in one synchronous stretch inside its group. Work whose later parts
// depend on its earlier ones being applied (an assistant's answer) makes its steps one by one
// and joins them at the end (see Join), while its document takes no other edit.
//
// Main thread only: undo() and redo() refuse to run on any other thread.
class UndoManager : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    explicit UndoManager(QObject* parent = nullptr);
    ~UndoManager() override;

    // Registers the inverse of a change that was just made.
    void registerUndo(Action action);
    // The same, but the closure is skipped once `target` is gone (it may refer to it freely).
    void registerUndo(QObject* target, Action action);

    // Names the open group, or else the newest step, in menu wording ("Delete Pages"). While
    // undoing or redoing it does nothing: the step that is being built keeps the name of the
    // step it reverses, so the Edit menu reads "Redo Add Highlight" after "Undo Add Highlight".
    void setActionName(const QString& name);

    void beginGroup();
    void endGroup(); // closes one level; an outermost group that registered nothing is dropped
    int groupingLevel() const { return m_level; }

    // Keeps a group open for its lifetime and closes it however the scope is left: normally,
    // by an exception, or by a coroutine frame being destroyed while it awaits. A non-empty
    // name is set when the group closes, after whatever the grouped operations named.
    class Group {
    public:
        Group() = default;
        Group(UndoManager* manager, QString name);
        Group(Group&& other) noexcept;
        Group& operator=(Group&& other) noexcept;
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;
        ~Group();

        void end();

    private:
        QPointer<UndoManager> m_manager;
        QString m_name;
        bool m_open = false;
    };
    // A null manager gives a group that does nothing, so callers need not check.
    [[nodiscard]] static Group group(UndoManager* manager, const QString& name = {});

    // Gathers the steps made between its start and end() into one step named `name`, placed
    // where they were. The code that holds it keeps every other edit and undo away meanwhile:
    // the steps made in between are taken as its own. Ends by itself when destroyed.
    class Join {
    public:
        Join() = default;
        Join(UndoManager* manager, QString name);
        Join(Join&& other) noexcept;
        Join& operator=(Join&& other) noexcept;
        Join(const Join&) = delete;
        Join& operator=(const Join&) = delete;
        ~Join();

        // The joined step's identity (undoStepId), 0 when no step was made or the history was
        // undone below the start meanwhile (the steps then stay as they are).
        quint64 end();

    private:
        QPointer<UndoManager> m_manager;
        QString m_name;
        quint64 m_below = 0;   // the step under the first joined one (0: none)
        std::size_t m_base = 0; // how many steps lay under the first joined one
        bool m_open = false;
    };
    [[nodiscard]] static Join join(UndoManager* manager, const QString& name);

    // Asked before every undo and redo: a reason refuses it (nothing is reverted) and `refused`
    // carries the reason, for the person to read. The document uses it while the text engine
    // works on it, so that an undo can't pull the page from under an answer about to arrive.
    using Guard = std::function<std::optional<QString>()>;
    void setGuard(Guard guard) { m_guard = std::move(guard); }
    // The guard's answer may have changed: the Edit menu reads canUndo() again.
    void guardChanged() { emit changed(); }

    // Whether undo() and redo() would revert a step now.
    bool canUndo() const;
    bool canRedo() const;
    // Whether the Edit menu offers Undo or Redo: there is a step, even while the guard refuses
    // it, so that choosing it says why instead of doing nothing. Undo is offered while the guard
    // refuses even before the first step.
    bool offersUndo() const;
    bool offersRedo() const;
    bool undo();
    bool redo();
    bool isUndoing() const { return m_phase == Phase::Undoing; }
    bool isRedoing() const { return m_phase == Phase::Redoing; }

    QString undoActionName() const;
    QString redoActionName() const;
    // The Edit menu's titles: "Undo Delete Pages", or "Undo" for a step without a name.
    QString undoMenuTitle() const;
    QString redoMenuTitle() const;

    // Identity of the step the next undo() reverts, or of the group that is open: a message
    // that announces a step can tell later whether that step is still the newest. 0 for none.
    quint64 undoStepId() const;
    // How many newer steps lie above the step with this identity on the undo stack (0: it is the
    // one the next undo() reverts); none when it is not there (undone, or never made).
    std::optional<int> stepsAbove(quint64 id) const;

    void removeAllActions();

    // +1 for every step done or redone, -1 for every step undone (a joined step counts as the
    // steps it joined).
    int changeCount() const { return m_changeCount; }
    // True when the document differs from the last saved state (or from the opened one).
    bool isEdited() const;
    void markSaved();

signals:
    void changed(); // the steps, their names or the edited state changed
    void refused(const QString& reason); // an undo or redo the guard refused
    void editedChanged(bool edited);
    void changeCountChanged(int count); // feeds OpenDocument::setChangeCount

private:
    enum class Phase { Normal, Undoing, Redoing };
    struct Step {
        quint64 id = 0;
        QString name;
        std::vector<Action> actions;
        int weight = 1; // how many changes it stands for (more for a joined step)
    };

    Step newStep(const QString& name = {});
    void pushDone(Step step);
    bool revert(std::vector<Step>& from, std::vector<Step>& to, Phase phase, int countDelta);
    std::optional<QString> refusal() const;
    // Emits `refused` and answers true when the guard refuses.
    bool refuse();
    quint64 joinSince(std::size_t base, quint64 below, const QString& name);
    void setChangeCount(int count);
    bool onOwnThread() const;

    Guard m_guard;
    std::vector<Step> m_undo;
    std::vector<Step> m_redo;
    std::optional<Step> m_open;    // the outermost explicit group, while one is open
    std::optional<Step> m_reverse; // the step being built while undoing or redoing
    int m_level = 0;
    Phase m_phase = Phase::Normal;
    quint64 m_nextId = 1;
    int m_changeCount = 0;
    int m_savedCount = 0;
    bool m_savedReachable = true;
};

} // namespace parvel
