#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <memory>

namespace parvel {

class DocState;

// The process-wide list of the open documents' states, in registration order. It never keeps
// a state alive: a closed window's state reads as gone, and the next registration drops it.
// Main thread only.
class DocRegistry {
public:
    // Adds the state at the end (moving it there when it is already listed).
    static void registerState(DocState* state);
    // The live state with this docID, or null.
    static DocState* lookup(const QString& id);
    // The live states in list order.
    static QList<DocState*> boxes();
    // Listed entries, dead ones included (they stay until the next registration).
    static int boxCount();

private:
    // One weakly held state.
    struct Weak {
        QPointer<DocState> s;
    };
    static QList<std::shared_ptr<Weak>>& list();
};

} // namespace parvel
