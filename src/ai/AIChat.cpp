/*
 * Stores the turns and the busy flag of a conversation and signals each change after it is made,
 * so that listeners read the new state.
 */
#include "ai/AIChat.h"

namespace parvel {

int AIChat::append(Turn turn)
{
    m_turns.append(std::move(turn));
    const int index = int(m_turns.size()) - 1;
    emit turnAppended(index);
    return index;
}

int AIChat::indexOf(const QUuid& id) const
{
    for (int i = 0; i < m_turns.size(); ++i) {
        if (m_turns[i].id == id)
            return i;
    }
    return -1;
}

void AIChat::setBusy(bool value)
{
    if (m_busy == value)
        return;
    m_busy = value;
    emit busyChanged();
}

} // namespace parvel
