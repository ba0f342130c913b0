/*
 * Keeps the undo and redo history as two stacks of steps, each a list of closures, and tells
 * whether the document differs from its saved state. A registered closure becomes a step of its
 * own, joins the open group or, while a step is being undone or redone, goes into the reverse step
 * for the other stack. A running change count is compared with its value at the last save; a flag
 * records when that saved state can't be reached any more. Group gathers closures as they come,
 * while Join merges finished steps afterwards.
 */
#include "document/UndoManager.h"

#include <QThread>

namespace parvel {

UndoManager::UndoManager(QObject* parent) : QObject(parent) {}

UndoManager::~UndoManager() = default;

UndoManager::Step UndoManager::newStep(const QString& name)
{
    return Step{m_nextId++, name, {}};
}

void UndoManager::registerUndo(Action action)
{
    if (!action)
        return;
    // revert sets m_reverse together with the phase, so it exists here. What a closure registers
    // while it runs is how undo produces redo, and the other way round.
    if (m_phase != Phase::Normal) {
        m_reverse->actions.push_back(std::move(action));
        return;
    }
    if (m_open) {
        m_open->actions.push_back(std::move(action));
        return;
    }
    Step step = newStep();
    step.actions.push_back(std::move(action));
    pushDone(std::move(step));
}

void UndoManager::registerUndo(QObject* target, Action action)
{
    // Tested here as well, because the wrapper made below is never empty itself. The wrapper does
    // nothing once the target is destroyed, but its step stays in the history.
    if (!action)
        return;
    registerUndo([target = QPointer<QObject>(target), action = std::move(action)] {
        if (target)
            action();
    });
}

void UndoManager::pushDone(Step step)
{
    // A new change forks the history: whatever could be redone is gone, and with it the saved
    // state when that lay among the redo steps.
    const bool wasEdited = isEdited();
    // Equal counts alone would mislead: saved at 5 and undone to 3, two new changes bring the
    // count back to 5 with different content.
    if (m_savedCount > m_changeCount)
        m_savedReachable = false;
    m_redo.clear();
    m_undo.push_back(std::move(step));
    m_changeCount += 1;
    if (isEdited() != wasEdited)
        emit editedChanged(!wasEdited);
    emit changeCountChanged(m_changeCount);
    emit changed();
}

void UndoManager::setActionName(const QString& name)
{
    // The reverse step already has the name of the step it reverses, and a closure that sets a
    // name must not rename another step.
    if (m_phase != Phase::Normal)
        return;
    if (m_open)
        m_open->name = name;
    else if (!m_undo.empty())
        m_undo.back().name = name;
    else
        return;
    emit changed();
}

void UndoManager::beginGroup()
{
    // Only the outermost level opens a step; inner groups add to it. During undo and redo the
    // level is counted but nothing opened, so closures still reach the reverse step.
    if (m_level++ == 0 && m_phase == Phase::Normal)
        m_open = newStep();
}

void UndoManager::endGroup()
{
    if (m_level == 0)
        return;
    if (--m_level > 0 || !m_open)
        return;
    Step step = std::move(*m_open);
    // Closed before the signals go out, so that listeners asking for undoStepId get the finished
    // history. A group without closures adds no step and leaves the redo steps alone.
    m_open.reset();
    if (!step.actions.empty())
        pushDone(std::move(step));
    else
        emit changed(); // the open group's identity is gone
}

UndoManager::Group::Group(UndoManager* manager, QString name)
    : m_manager(manager), m_name(std::move(name)), m_open(manager != nullptr)
{
    if (m_manager)
        m_manager->beginGroup();
}

// The source is marked closed, or its destructor would end the same group a second time.
UndoManager::Group::Group(Group&& other) noexcept
    : m_manager(std::move(other.m_manager)), m_name(std::move(other.m_name)),
      m_open(std::exchange(other.m_open, false))
{
}

UndoManager::Group& UndoManager::Group::operator=(Group&& other) noexcept
{
    if (this != &other) {
        end();
        m_manager = std::move(other.m_manager);
        m_name = std::move(other.m_name);
        m_open = std::exchange(other.m_open, false);
    }
    return *this;
}

UndoManager::Group::~Group()
{
    end();
}

void UndoManager::Group::end()
{
    if (!std::exchange(m_open, false) || !m_manager)
        return;
    // The name has to be set while the step is still open, and only by the outermost group, so
    // that an inner one doesn't rename the whole.
    if (!m_name.isEmpty() && m_manager->m_level == 1)
        m_manager->setActionName(m_name);
    m_manager->endGroup();
}

// The result must be kept in a variable: a discarded one is destroyed at once and ends its group.
UndoManager::Group UndoManager::group(UndoManager* manager, const QString& name)
{
    return Group(manager, name);
}

// Nothing is opened: steps made meanwhile go onto the stack as usual. The stack's size and the id
// on its top are noted, so that joinSince can tell whether the history below is still the same.
UndoManager::Join::Join(UndoManager* manager, QString name)
    : m_manager(manager), m_name(std::move(name)), m_open(manager != nullptr)
{
    if (m_manager) {
        m_base = m_manager->m_undo.size();
        m_below = m_base == 0 ? 0 : m_manager->m_undo.back().id;
    }
}

UndoManager::Join::Join(Join&& other) noexcept
    : m_manager(std::move(other.m_manager)), m_name(std::move(other.m_name)),
      m_below(other.m_below), m_base(other.m_base), m_open(std::exchange(other.m_open, false))
{
}

UndoManager::Join& UndoManager::Join::operator=(Join&& other) noexcept
{
    if (this != &other) {
        end();
        m_manager = std::move(other.m_manager);
        m_name = std::move(other.m_name);
        m_below = other.m_below;
        m_base = other.m_base;
        m_open = std::exchange(other.m_open, false);
    }
    return *this;
}

UndoManager::Join::~Join()
{
    end();
}

quint64 UndoManager::Join::end()
{
    if (!std::exchange(m_open, false) || !m_manager)
        return 0;
    return m_manager->joinSince(m_base, m_below, m_name);
}

UndoManager::Join UndoManager::join(UndoManager* manager, const QString& name)
{
    return Join(manager, name);
}

quint64 UndoManager::joinSince(std::size_t base, quint64 below, const QString& name)
{
    // The history under the start must be as it was: otherwise what lies above it is not (only)
    // what was made since.
    const bool intact = m_undo.size() > base &&
                        (base == 0 || m_undo[base - 1].id == below) && m_phase == Phase::Normal;
    if (!intact)
        return 0;
    // The joined step has a new id, so the ids of the steps merged into it are no longer found.
    // Closures are appended oldest first, because revert runs them from the back.
    Step joined = newStep(name);
    joined.weight = 0;
    // Three steps of weight 1 ending at count 5 make a weight of 3, so one undo leads to 2. A save
    // at 3 or 4 falls inside the step and is lost; one at 2 or 5 can still be met.
    for (std::size_t i = base; i < m_undo.size(); ++i) {
        joined.weight += m_undo[i].weight;
        for (Action& action : m_undo[i].actions)
            joined.actions.push_back(std::move(action));
    }
    // The change count moves by the joined steps' weight when the step is undone or redone, so
    // that it meets the saved count where it did; a state saved between them is never met again.
    if (m_savedCount > m_changeCount - joined.weight && m_savedCount < m_changeCount)
        m_savedReachable = false;
    m_undo.resize(base);
    m_undo.push_back(std::move(joined));
    emit changed();
    return m_undo.back().id;
}

std::optional<QString> UndoManager::refusal() const
{
    return m_guard ? m_guard() : std::nullopt;
}

bool UndoManager::refuse()
{
    const std::optional<QString> reason = refusal();
    if (reason)
        emit refused(*reason);
    return reason.has_value();
}

bool UndoManager::offersUndo() const
{
    // While the guard refuses, Undo is offered even before the first step: the edit it waits for
    // (the text engine's rewrite of a paragraph) is the step the person means to undo, and
    // choosing Undo, from the menu or with its keys, says why it can't happen yet.
    return (!m_undo.empty() || refusal().has_value()) && m_level == 0 && m_phase == Phase::Normal;
}

bool UndoManager::offersRedo() const
{
    return !m_redo.empty() && m_level == 0 && m_phase == Phase::Normal;
}

bool UndoManager::canUndo() const
{
    return offersUndo() && !refusal();
}

bool UndoManager::canRedo() const
{
    return offersRedo() && !refusal();
}

bool UndoManager::onOwnThread() const
{
    if (QThread::currentThread() == thread())
        return true;
    qWarning("UndoManager: undo and redo run on the main thread only");
    return false;
}

bool UndoManager::undo()
{
    // The guard is asked last because refuse emits a signal, which should come only when undo was
    // otherwise possible.
    if (!offersUndo() || !onOwnThread() || refuse())
        return false;
    return revert(m_undo, m_redo, Phase::Undoing, -1);
}

bool UndoManager::redo()
{
    if (!offersRedo() || !onOwnThread() || refuse())
        return false;
    return revert(m_redo, m_undo, Phase::Redoing, +1);
}

bool UndoManager::revert(std::vector<Step>& from, std::vector<Step>& to, Phase phase,
                         int countDelta)
{
    Step step = std::move(from.back());
    from.pop_back();
    m_phase = phase;
    // Name and weight carry over, so that redoing shows the same title and moves the count back by
    // as much. The id is new: after undo and redo the old one is not found.
    m_reverse = newStep(step.name);
    m_reverse->weight = step.weight;
    // Runs after success and after an exception alike, so the manager never stays in the undoing
    // or redoing phase. Reverse closures registered before a throw are kept and the count still
    // moves. If none were registered, the step can't be reversed and is gone.
    auto finish = [&] {
        m_phase = Phase::Normal;
        m_level = 0; // a closure that threw may have left a group open
        Step reverse = std::move(*m_reverse);
        m_reverse.reset();
        const int moved = countDelta * reverse.weight;
        if (!reverse.actions.empty())
            to.push_back(std::move(reverse));
        setChangeCount(m_changeCount + moved);
        emit changed();
    };
    try {
        // Newest first, since a later change may build on an earlier one. The reverse closures are
        // thus recorded in opposite order, and running those backwards restores the original
        // order.
        for (auto it = step.actions.rbegin(); it != step.actions.rend(); ++it)
            (*it)();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return true;
}

QString UndoManager::undoActionName() const
{
    return m_undo.empty() ? QString() : m_undo.back().name;
}

QString UndoManager::redoActionName() const
{
    return m_redo.empty() ? QString() : m_redo.back().name;
}

static QString menuTitle(const QString& verb, const QString& name)
{
    return name.isEmpty() ? verb : verb + QLatin1Char(' ') + name;
}

QString UndoManager::undoMenuTitle() const
{
    return menuTitle(tr("Undo"), undoActionName());
}

QString UndoManager::redoMenuTitle() const
{
    return menuTitle(tr("Redo"), redoActionName());
}

quint64 UndoManager::undoStepId() const
{
    // An open group already has the id its step will keep when it ends. 0 means there is no step.
    if (m_open)
        return m_open->id;
    return m_undo.empty() ? 0 : m_undo.back().id;
}

std::optional<int> UndoManager::stepsAbove(quint64 id) const
{
    if (id == 0)
        return std::nullopt;
    // Searches from the newest step down: with ids 4, 7 and 9, asking for 7 gives 1. Redo steps
    // and an open group are not looked at.
    for (std::size_t i = m_undo.size(); i-- > 0;) {
        if (m_undo[i].id == id)
            return int(m_undo.size() - 1 - i);
    }
    return std::nullopt;
}

// The change count stays, and isEdited answers the same before and after, so editedChanged isn't
// emitted.
void UndoManager::removeAllActions()
{
    m_undo.clear();
    m_redo.clear();
    // The saved state can no longer be reached by undo or redo unless it is the current one.
    m_savedReachable = m_savedReachable && m_savedCount == m_changeCount;
    emit changed();
}

bool UndoManager::isEdited() const
{
    return !m_savedReachable || m_changeCount != m_savedCount;
}

void UndoManager::markSaved()
{
    const bool was = isEdited();
    m_savedCount = m_changeCount;
    m_savedReachable = true;
    if (was)
        emit editedChanged(false);
    emit changed();
}

void UndoManager::setChangeCount(int count)
{
    // Compared before and after the assignment, so editedChanged goes out only when the answer
    // flips, as when undo leads back to the saved count.
    const bool was = isEdited();
    m_changeCount = count;
    if (isEdited() != was)
        emit editedChanged(!was);
    emit changeCountChanged(m_changeCount);
}

} // namespace parvel
