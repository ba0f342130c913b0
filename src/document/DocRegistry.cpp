/*
 * Holds the open documents' states in one function-local static list of weak boxes, which each
 * registration prunes and the readers only step over.
 */
#include "document/DocRegistry.h"

#include "document/DocState.h"

namespace parvel {

QList<std::shared_ptr<DocRegistry::Weak>>& DocRegistry::list()
{
    static QList<std::shared_ptr<Weak>> boxes;
    return boxes;
}

void DocRegistry::registerState(DocState* state)
{
    auto& boxes = list();
    // With [A, dead, B], registering A leaves [B] here and [B, A] after the append; a null state
    // only prunes.
    boxes.removeIf(
        [state](const std::shared_ptr<Weak>& box) { return !box->s || box->s == state; });
    if (state)
        boxes.append(std::make_shared<Weak>(Weak{state}));
}

DocState* DocRegistry::lookup(const QString& id)
{
    for (const auto& box : list()) {
        if (box->s && box->s->docID() == id)
            return box->s;
    }
    return nullptr;
}

QList<DocState*> DocRegistry::boxes()
{
    QList<DocState*> states;
    for (const auto& box : list()) {
        if (box->s)
            states << box->s.data();
    }
    return states;
}

int DocRegistry::boxCount()
{
    return int(list().size());
}

} // namespace parvel
