#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

namespace parvel {

// The conversation of one assistant panel. Turns are only ever appended and never reordered, so
// a turn is addressed by its index for as long as the panel lives. Nothing saves it.
// Main thread only.
class AIChat : public QObject {
    Q_OBJECT
public:
    struct Turn {
        QUuid id = QUuid::createUuid();
        QString q;       // the question as sent, trimmed
        QString a;       // the answer; "" while waiting; the failure text once failed
        int changes = 0; // changes the answer made to the document
        bool undone = false;
        bool failed = false;
        QString log; // what the changes were, in English, lines joined with "; "
        // The undo step that holds the turn's changes; 0 when it made none. "Bring back" undoes
        // this step and no other.
        quint64 undoStep = 0;
        // Set when edits of the answer were left out because the document had changed since
        // the question was sent: how many.
        int skipped = 0;

        bool operator==(const Turn&) const = default;
    };

    explicit AIChat(QObject* parent = nullptr) : QObject(parent) {}

    const QList<Turn>& turns() const { return m_turns; }
    // Appends a turn and answers its index.
    int append(Turn turn);
    // Changes the turn at `index` in place; an index out of range is ignored.
    template <class F> void update(int index, F change)
    {
        if (index < 0 || index >= m_turns.size())
            return;
        change(m_turns[index]);
        emit turnChanged(index);
    }
    // The index of the turn with this id, or -1.
    int indexOf(const QUuid& id) const;

    bool busy() const { return m_busy; }
    void setBusy(bool value);

signals:
    void turnAppended(int index);
    void turnChanged(int index);
    void busyChanged();

private:
    QList<Turn> m_turns;
    bool m_busy = false;
};

} // namespace parvel
