#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace parvel {

class DocState;

// The views of one document that hold input not yet in it, such as an open text editor. Each
// registers here; whatever ends or replaces the document's view (close, quit, save, export,
// signing, switching tabs) asks all of them to commit first, through commit(). One walk in one
// place, so that no path forgets an editor and what was typed into it.
class PendingInput : public QObject {
    Q_OBJECT
public:
    // An autosave commits only input that is not being typed right now: closing an editor under
    // the person's fingers would be worse than saving it a little later.
    enum class Why { ending, autosave };

    struct View {
        // Whether the view holds input that the document lacks.
        std::function<bool()> pending;
        // Puts the input into the document; the message of the failure when it couldn't.
        std::function<std::optional<QString>(Why)> commit;
    };

    // The one of a document's window state, made with it on first use and gone with it.
    static PendingInput& of(DocState& state);

    // Registers a view for as long as `owner` lives.
    void add(QObject* owner, View view);
    bool pending() const;
    // Asks every view to commit; the first failure's message, after all were asked.
    std::optional<QString> commit(Why why = Why::ending);
    // A view calls this when what it holds may have changed.
    void notify();

signals:
    // pending() changed.
    void changed();

private:
    using QObject::QObject;
    struct Entry {
        QPointer<QObject> owner;
        View view;
    };
    std::vector<Entry> m_views;
    bool m_pending = false;
};

// Asks the views of the state's document to commit their input. For an ending (the document's
// view closes, or its file is written) it also waits for the engine edits under way, such as a
// paragraph just committed, so that they land in the document first. The failure's message.
std::optional<QString> commitPendingInput(DocState& state,
                                          PendingInput::Why why = PendingInput::Why::ending);

} // namespace parvel
