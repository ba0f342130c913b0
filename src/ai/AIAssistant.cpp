/*
 * Runs a question from send() to a finished turn and can undo that turn's changes later. send()
 * appends the turn, sets busy and starts askAssistant(), which reads the text blocks, notes the
 * revision, posts the request and applies the actions; finishAssistantTurn() then records the
 * result and clears busy. bringBackStep() needs only the document and the undo step, so it also
 * serves when the assistant is gone. A wait may outlast the assistant or the document, so the
 * QPointers are tested again afterwards. The other functions are lookups and the text search used
 * by the dispatcher.
 */
#include "ai/AIAssistant.h"

#include "ai/Assist.h"
#include "cloud/PDFAccount.h"
#include "document/DocState.h"
#include "document/UndoManager.h"
#include "textengine/TextEngine.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace parvel {

namespace {

// The message after a turn with changes: "1 change made", "3 changes made".
QString changesMessage(int count)
{
    if (count == 1)
        return AIAssistant::tr("1 change made");
    // tr() treats "%lld" as plain text, so the number is put in afterwards and a translation has
    // to keep that marker.
    return AIAssistant::tr("%lld changes made")
        .replace(QStringLiteral("%lld"), QString::number(count));
}

} // namespace

AIAssistant::AIAssistant(DocState& state, Hooks hooks, QObject* parent)
    : QObject(parent), m_state(&state), m_hooks(std::move(hooks))
{
    // Calling an empty std::function throws. These two hooks get defaults, so send() calls
    // signedIn without a test; the others may stay empty and are tested where they are used.
    if (!m_hooks.signedIn) {
        m_hooks.signedIn = [] {
            return PDFAccount::shared().session().state() == Session::State::signedIn;
        };
    }
    if (!m_hooks.bearer)
        m_hooks.bearer = [] { return PDFAccount::shared().session().currentBearer(); };
}

AIAssistant::~AIAssistant() = default;

QString AIAssistant::failureText()
{
    return tr("The AI couldn't answer right now. Try again in a moment.");
}

AIAssistant::SendResult AIAssistant::send(const QString& input)
{
    const QString question = input.trimmed();
    if (question.isEmpty())
        return SendResult::empty;
    if (m_chat.busy())
        return SendResult::busy;
    if (!m_hooks.signedIn())
        return SendResult::signInNeeded;
    AIChat::Turn turn;
    turn.q = question;
    const int index = m_chat.append(turn);
    // The turn and busy must be in place before the call below: a QCoro task starts at once and
    // runs to its first suspension, so an early failure could otherwise clear busy before it was
    // set.
    m_chat.setBusy(true);
    // Runs on its own; the assistant's life guards it at every wait.
    [](QPointer<AIAssistant> self, QString q, int i) -> QCoro::Task<> {
        // The values come in as parameters because those live in the coroutine's frame; captures
        // would die with the temporary lambda.
        if (self)
            co_await self->askAssistant(q, i);
    }(this, question, index);
    return SendResult::sent;
}

QCoro::Task<QList<TextBlock>> ensureTextBlocks(QPointer<DocState> state)
{
    QList<TextBlock> all;
    if (!state)
        co_return all;
    const int pages = std::min(state->pageCount(), 60);
    for (int page = 0; page < pages; ++page) {
        QList<TextBlock> blocks = co_await TextEngine::shared().blocks(state->engineSource(), page);
        // Throwing rather than returning the pages read so far keeps a partial list from passing
        // for the whole document.
        if (!state)
            throw std::runtime_error("The document was closed.");
        // The cache is fetched again after each wait, so that entries stored meanwhile are not
        // overwritten with an older copy. Pages already read stay cached if a later one throws.
        DocState::PageEntries<TextBlock> cache = state->textBlocks();
        cache.insert(page, blocks);
        state->setTextBlocks(cache);
        all += blocks;
    }
    co_return all;
}

QCoro::Task<> AIAssistant::askAssistant(QString question, int turnIndex)
{
    QPointer<AIAssistant> self(this);
    auto fail = [&] {
        // m_chat is reached through `this`, so nothing may be touched once the assistant is gone.
        if (!self)
            return;
        m_chat.update(turnIndex, [](AIChat::Turn& t) {
            t.failed = true;
            t.a = failureText();
        });
        m_chat.setBusy(false);
    };

    // Every failure ends the turn the same way, whatever it was; the service's own error text
    // is never shown.
    QList<TextBlock> blocks;
    std::optional<int> sentRevision;
    AssistantReply reply;
    try {
        blocks = co_await ensureTextBlocks(m_state);
        if (!self || !m_state)
            co_return;
        // The actions of the answer refer to the document as it is now.
        sentRevision = m_state->revision();
        AssistantRequest request =
            co_await buildAssistantBody(m_chat.turns(), question, blocks, *m_state, m_hooks.bearer);
        if (!self)
            co_return;
        const AssistantReplyBytes bytes =
            co_await postAssistantRequest(std::move(request.body), request.bearer);
        if (!self)
            co_return;
        reply = readAssistantReply(bytes.body, bytes.status);
    } catch (...) {
        fail();
        co_return;
    }
    // The assistant can outlive the document; without this exit the turn would stay busy.
    if (!m_state) {
        fail();
        co_return;
    }

    // The answer is stored before its edits are applied, so it can be read while they run.
    m_chat.update(turnIndex, [&](AIChat::Turn& t) { t.a = reply.answer.value_or(QString()); });
    const Outcome outcome = co_await applyAIActions(reply.actions, blocks, sentRevision);
    if (!self)
        co_return;
    // These two go in before finishAssistantTurn(), which reads them back from the turn for its
    // message and its Undo.
    m_chat.update(turnIndex, [&](AIChat::Turn& t) {
        t.undoStep = outcome.undoStep;
        t.skipped = outcome.skipped;
    });
    finishAssistantTurn(turnIndex, outcome.count, outcome.log);
}

void AIAssistant::finishAssistantTurn(int turnIndex, int count, const QString& log)
{
    m_chat.update(turnIndex, [&](AIChat::Turn& t) {
        t.changes = count;
        t.log = log;
    });
    if (m_state && turnIndex >= 0 && turnIndex < m_chat.turns().size()) {
        const AIChat::Turn& turn = m_chat.turns()[turnIndex];
        if (count >= 1) {
            const QString message = changesMessage(count);
            m_state->setEditMessage(message);
            const QUuid id = turn.id;
            // The message line outlives the panel: its Undo must work once the panel has
            // closed and this assistant is gone.
            m_state->setToastUndo(DocState::ToastUndo{
                message, [self = QPointer<AIAssistant>(this), id, state = m_state,
                          step = turn.undoStep, confirm = m_hooks.confirm] {
                    // With the assistant alive the turn is also marked as undone; otherwise only
                    // the document's step is undone.
                    if (self) {
                        self->bringBackChanges(id);
                        return;
                    }
                    bringBackStep(state, step, confirm);
                }});
        } else if (turn.skipped > 0) {
            // Shown only when nothing was changed at all. With two changes made and one edit
            // skipped, the change message appears instead.
            m_state->setEditMessage(tr("The document changed while the AI was answering, so "
                                       "its edits were not made. Ask again to apply them."));
        }
    }
    // Cleared last, so that a listener to busyChanged finds the turn complete.
    m_chat.setBusy(false);
}

QCoro::Task<> AIAssistant::bringBackChanges(QUuid turnId)
{
    QPointer<AIAssistant> self(this);
    const int index = m_chat.indexOf(turnId);
    if (index < 0 || !m_state)
        co_return;
    const AIChat::Turn turn = m_chat.turns()[index];
    if (turn.undone)
        co_return;
    const bool reverted = co_await bringBackStep(m_state, turn.undoStep, m_hooks.confirm);
    // The turn is looked up again by its id after the wait; update() ignores an index of -1.
    if (reverted && self)
        m_chat.update(m_chat.indexOf(turnId), [](AIChat::Turn& t) { t.undone = true; });
}

QCoro::Task<bool> bringBackStep(QPointer<DocState> state, quint64 step,
                                std::function<QCoro::Task<bool>(QString)> confirm)
{
    if (!state)
        co_return false;
    UndoManager* undo = state->undo();
    // Only the turn's own step is ever undone; a turn without one has nothing to bring back.
    if (step == 0 || !undo)
        co_return false;
    // No value means that the step is no longer there to undo, and 0 means that it is the next one
    // to be undone.
    const std::optional<int> above = undo->stepsAbove(step);
    if (!above) {
        state->setEditMessage(AIAssistant::tr("These changes can't be brought back any more."));
        co_return false;
    }
    if (*above > 0) {
        // Reaching the turn's step means undoing what was done after it: the person decides.
        bool agreed = false;
        if (confirm) {
            auto asked = confirm(AIAssistant::tr("Changes were made after this answer. Bringing "
                                                 "its changes back undoes those later changes "
                                                 "too."));
            agreed = co_await std::move(asked);
        }
        if (!state || !agreed)
            co_return false;
        // Fetched again because the document went on living during the question, and the earlier
        // pointer may no longer hold.
        undo = state->undo();
        if (!undo)
            co_return false;
    }
    bool reverted = false;
    // The depth is taken before each undo, so the round that finds 0 undoes the step itself: with
    // two later steps the depths are 2, 1 and 0, which makes three undos. Counting afresh also
    // covers steps added while the person was being asked.
    while (const std::optional<int> depth = undo->stepsAbove(step)) {
        if (!undo->undo())
            break;
        if (*depth == 0) {
            reverted = true;
            break;
        }
    }
    // A question sent before this undo then finds another revision, and its actions on blocks and
    // pages are left out.
    if (reverted)
        state->bumpRevision();
    co_return reverted;
}

// ---- lookups

const TextBlock* findTextBlock(const QList<TextBlock>& blocks, const QString& id)
{
    // The result points into the caller's list, which must outlive it unchanged. With duplicate
    // ids the first block wins.
    for (const TextBlock& b : blocks) {
        if (b.id == id)
            return &b;
    }
    return nullptr;
}

const AIAction* firstOpenToolAction(const QList<AIAction>& actions)
{
    for (const AIAction& a : actions) {
        if (a.kind == QLatin1String("openTool"))
            return &a;
    }
    return nullptr;
}

QList<double> blockLeftEdges(const QList<TextBlock>& blocks)
{
    QList<double> edges;
    edges.reserve(blocks.size());
    for (const TextBlock& b : blocks)
        edges << b.x;
    return edges;
}

QList<TextBlock> blocksNotIn(const QList<TextBlock>& blocks, const QList<TextBlock>& others)
{
    // The order of `blocks` is kept: ids a, b, c without b give a, c.
    QSet<QString> ids;
    for (const TextBlock& b : others)
        ids.insert(b.id);
    QList<TextBlock> out;
    for (const TextBlock& b : blocks) {
        if (!ids.contains(b.id))
            out << b;
    }
    return out;
}

QString wholeNumber(double value)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return QStringLiteral("0");
    const double cut = std::trunc(value);
    // The cast is undefined beyond qint64's range, so values are clamped slightly before its limit
    // of about 9.22e18. Infinities end here too.
    if (cut >= 9.2e18)
        return QString::number(std::numeric_limits<qint64>::max());
    if (cut <= -9.2e18)
        return QString::number(std::numeric_limits<qint64>::min());
    return QString::number(qint64(cut));
}

} // namespace parvel

namespace parvel {

namespace {

// The text folded for a comparison without case and accents, with the index in `text` of the
// character each folded character came from.
std::pair<QString, QList<qsizetype>> foldWithOrigins(const QString& text)
{
    QString folded;
    QList<qsizetype> origins;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is kept as it is.
        if (text[i].isHighSurrogate() && i + 1 < text.size()) {
            folded += text[i];
            folded += text[i + 1];
            // One origin for each half keeps the two results equally long; both name the first
            // half, so a match never ends between them.
            origins << i << i;
            ++i;
            continue;
        }
        // An "é" at index 2 becomes "e" and a combining accent; the accent is dropped and "e"
        // keeps origin 2.
        const QString decomposed = QString(text[i]).normalized(QString::NormalizationForm_D);
        for (const QChar c : decomposed) {
            if (c.category() == QChar::Mark_NonSpacing)
                continue;
            // Folding may turn one character into several, which then share one origin.
            for (const QChar f : QString(c).toCaseFolded()) {
                folded += f;
                origins << i;
            }
        }
    }
    return {folded, origins};
}

} // namespace

std::optional<QString> findNormalizedText(const QString& find, const QString& replacement,
                                          const QString& text)
{
    if (find.isEmpty())
        return std::nullopt;
    // 1. As written.
    if (text.contains(find)) {
        QString out = text;
        return out.replace(find, replacement);
    }

    // 2. The words in order with any run of spaces between them, case ignored.
    static const QRegularExpression spaces(QStringLiteral("[\\s\\x{00a0}\\x{202f}]+"));
    const QStringList words = find.split(spaces, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    // Escaped so that the dot in "3.5" matches only a dot.
    QStringList escaped;
    for (const QString& w : words)
        escaped << QRegularExpression::escape(w);
    const QRegularExpression loose(
        escaped.join(QStringLiteral("[\\s\\x{00a0}\\x{202f}\\x{2009}]+")),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    if (!loose.isValid())
        return std::nullopt;
    // Replaced by hand: a replacement is text, never a template ("$1" and "\\" stay).
    QString out;
    qsizetype last = 0;
    bool found = false;
    for (auto it = loose.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength() == 0)
            continue;
        // `last` is the end of the previous match, so the text between matches is copied
        // unchanged.
        out += text.mid(last, m.capturedStart() - last) + replacement;
        last = m.capturedEnd();
        found = true;
    }
    if (found)
        return out + text.mid(last);

    // 3. Letters alike without case and accents.
    const auto [foldedText, origins] = foldWithOrigins(text);
    const QString foldedFind = foldWithOrigins(find).first;
    // A `find` made only of combining marks folds to nothing, and searching for an empty string
    // would never move the loop on.
    if (foldedFind.isEmpty())
        return std::nullopt;
    out.clear();
    last = 0;
    for (qsizetype at = foldedText.indexOf(foldedFind); at >= 0;
         at = foldedText.indexOf(foldedFind, at + foldedFind.size())) {
        // Finding "cafe" in "Café noir" matches folded positions 0 to 3. With "é" as one character
        // the end is origins[4] = 4; written as "e" plus an accent it is 5, so the accent is
        // replaced along with its letter.
        const qsizetype start = origins[at];
        const qsizetype endFolded = at + foldedFind.size();
        // The match ends where the next folded character's original begins.
        const qsizetype end = endFolded < origins.size() ? origins[endFolded] : text.size();
        // A match can begin inside a character that the previous match already replaced, when that
        // character folded to several.
        if (start < last)
            continue;
        out += text.mid(last, start - last) + replacement;
        last = end;
        found = true;
    }
    if (!found)
        return std::nullopt;
    return out + text.mid(last);
}

} // namespace parvel
