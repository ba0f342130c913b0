#pragma once

#include "ai/AIAction.h"
#include "ai/AIChat.h"
#include "document/DocState.h"
#include "textengine/TextEngineTypes.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace parvel {

// The assistant of one document window, without its widgets: the conversation, the ask flow
// from a question to a finished turn, the dispatcher that applies an answer's edits to the
// document as one undo step "AI Edit", and "Bring back". The panel owns one and shows its chat.
// Main thread only.
class AIAssistant : public QObject {
    Q_OBJECT
public:
    // What the assistant needs from outside its layer. Unset hooks fall back to the defaults
    // noted with them.
    struct Hooks {
        // Whether the person is signed in (default: the shared account's session).
        std::function<bool()> signedIn;
        // The token to send (default: the shared account's current bearer).
        std::function<QCoro::Task<std::optional<QString>>()> bearer;
        // Asks the person a yes-or-no question (default: none, which answers no).
        std::function<QCoro::Task<bool>(QString message)> confirm;
        // Opens a tool by its slug in an in-app feature; answers whether it did (default: no).
        std::function<bool(const QString& slug, DocState& state)> openInApp;
        // Opens a tool of the catalogue on the document, named `name` (default: nothing).
        std::function<QCoro::Task<>(QString slug, DocState* state, QString name)> openTool;
    };

    // A block change gathered from an answer's actions before the page is rewritten.
    struct Pending {
        QString text;
        std::optional<double> x;
        std::optional<double> top;
        std::optional<double> width;
        std::optional<BlockStyle> style;
    };

    // What applying an answer did.
    struct Outcome {
        int count = 0;
        QString log;
        quint64 undoStep = 0; // the undo step holding the changes, 0 for none
        int skipped = 0;      // edits left out because the document changed meanwhile
    };

    explicit AIAssistant(DocState& state, Hooks hooks = {}, QObject* parent = nullptr);
    ~AIAssistant() override;

    AIChat& chat() { return m_chat; }
    DocState* state() const { return m_state; }

    // The panel's send action. Whitespace-only input and input while a question runs do nothing;
    // signed out, nothing is sent and the panel raises the sign-in prompt. Otherwise a new turn
    // is added, `busy` set and the question asked; the panel empties its field.
    enum class SendResult { empty, busy, signInNeeded, sent };
    SendResult send(const QString& input);

    // The ask flow for the turn at `turnIndex` (which exists, with `busy` true).
    QCoro::Task<> askAssistant(QString question, int turnIndex);
    // Records the dispatcher's result in the turn and shows the change message.
    void finishAssistantTurn(int turnIndex, int count, const QString& log);
    // Undoes the turn's own undo step. When later steps lie above it, the person is asked first
    // whether those may be undone too; no other step is ever undone without that.
    QCoro::Task<> bringBackChanges(QUuid turnId);

    // The dispatcher: applies the answer's actions and answers what it did. `sentRevision` is
    // the document's revision when the question was sent; when the document has changed since,
    // the actions that name its blocks or pages are left out.
    QCoro::Task<Outcome> applyAIActions(QList<AIAction> actions, QList<TextBlock> blocks,
                                        std::optional<int> sentRevision = std::nullopt);

    // The text shown as the answer of every failed question.
    static QString failureText();

private:
    struct Run; // one dispatcher call
    QCoro::Task<> blockPhase(Run& run);
    QCoro::Task<> annotationPhase(Run& run);
    void formPhase(Run& run);
    QCoro::Task<> newTextPhase(Run& run);
    void pagePhase(Run& run);
    void insertPhase(Run& run);

    QPointer<DocState> m_state;
    Hooks m_hooks;
    AIChat m_chat;
};

// Undoes the document's undo step `step` (an answer's changes). When later steps lie above it,
// `confirm` asks first whether those may be undone too; without it the answer is no. Answers
// whether the step was undone.
QCoro::Task<bool> bringBackStep(QPointer<DocState> state, quint64 step,
                                std::function<QCoro::Task<bool>(QString)> confirm);

// Lookups for the dispatcher.
const TextBlock* findTextBlock(const QList<TextBlock>& blocks, const QString& id);
const AIAction* firstOpenToolAction(const QList<AIAction>& actions);
QList<double> blockLeftEdges(const QList<TextBlock>& blocks);
QList<TextBlock> blocksNotIn(const QList<TextBlock>& blocks, const QList<TextBlock>& others);

// The text blocks of the document's first 60 pages, read again from the text engine page by
// page, each page's list stored in the state's cache. Throws the engine's failure.
QCoro::Task<QList<TextBlock>> ensureTextBlocks(QPointer<DocState> state);

// The text with every occurrence of `find` replaced, found literally, else with any run of
// spaces between its words, else ignoring case and accents; none when it does not occur. The
// replacement is inserted as written.
std::optional<QString> findNormalizedText(const QString& find, const QString& replacement,
                                          const QString& text);

// A number without its fraction, cut toward zero, for the change log ("-3" for -3.9).
QString wholeNumber(double value);

} // namespace parvel
