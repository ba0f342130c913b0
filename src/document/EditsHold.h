#pragma once

#include "document/DocState.h"

#include <QPointer>

namespace parvel {

// Keeps the window from taking the person's edits and undos while work made of several steps
// changes the document, and gives the window back however the work is left.
class EditsHold {
public:
    explicit EditsHold(DocState* state) : m_state(state)
    {
        if (m_state)
            m_state->setEditsHeld(true);
    }
    ~EditsHold()
    {
        if (m_state)
            m_state->setEditsHeld(false);
    }
    EditsHold(const EditsHold&) = delete;
    EditsHold& operator=(const EditsHold&) = delete;

private:
    QPointer<DocState> m_state;
};

} // namespace parvel
