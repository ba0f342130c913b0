#pragma once

#include "pdf/PageWorkStop.h"
#include "platform/Failure.h"
#include "textengine/ScanText.h"
#include "textengine/TextEngineTypes.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace parvel {

class EngineWorker;
struct EngineCall;
struct EngineReply;

// The bridge to the page-text engine. One engine serves the whole process
// (TextEngine::shared()); it holds one PDF at a time, and `openedRevision` records which
// window's document that is, so the PDF crosses over only when the engine lacks it.
//
// Every member is used on the main thread. The commands run on the engine's worker thread,
// in the order they were asked for.
class TextEngine {
public:
    // The bridge's one error; callers show message() after their own lead-in.
    class Failure : public parvel::Failure {
    public:
        using parvel::Failure::Failure;
    };

    // Which version of which window's document: the document's docID and a counter that every
    // change to its PDF raises. (An object's address can be reused by the next window, and a
    // revision number alone is the same in two windows.)
    struct Revision {
        QString docID;
        quint64 changeCount = 0;
        bool operator==(const Revision&) const = default;
    };

    // What the bridge needs of a window's document.
    struct Source {
        Revision revision;
        // The PDF's bytes; none when the document gives no data.
        std::function<std::optional<QByteArray>()> pdfData;
        // The document's switch for its page work: once it closes, a page the engine is still
        // drawing or reading for it stops, and the commands of other documents go on.
        pdf::PageWorkStop pageWork;
    };

    static TextEngine& shared();

    class GateAwaiter;

    // The engine to oneself for a run of raw calls that must not be split: an "open" of a file
    // and the commands that work on what it opened. While a Hold lives, the windows' requests
    // wait at their start, so none of their documents comes between the holder's calls and none
    // of the holder's changes reaches a window's document. Holds are granted one at a time, in
    // the order asked for; windows that waited go first when one ends.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();

    private:
        friend class TextEngine;
        explicit Hold(TextEngine* engine) : m_engine(engine) {}
        TextEngine* m_engine = nullptr;
    };

    // `co_await engine.hold()` gives a Hold once every earlier one has ended.
    class HoldAwaiter;
    HoldAwaiter hold();
    bool isHeld() const { return m_holdActive; }

    TextEngine();
    ~TextEngine();
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    std::optional<Revision> openedRevision() const;
    // Claims (or with none, disowns) the engine's current document for a window's revision:
    // right after a page from an engine answer was swapped in, the engine already holds exactly
    // that document.
    void setOpenedRevision(std::optional<Revision> revision);
    // Claims the engine's current document for a window's revision right after that window's own
    // rewrite was swapped in: only while nobody holds the engine and no other document was sent
    // since the last answer, so what the engine holds is that rewrite. Returns whether it did.
    bool claimRewritten(const Revision& revision);
    const std::optional<QString>& lastError() const { return m_lastError; }
    // How many times a document was sent to the engine.
    int documentsSent() const { return m_documentsSent; }

    // Runs one command and waits for its answer: the answer's text, or none when the engine
    // failed (lastError then holds why).
    std::optional<QString> invoke(const QString& method, nlohmann::json args = nlohmann::json::array());
    // The same without blocking; fails with Failure (lastError, else "engine").
    QCoro::Task<QString> call(QString method, nlohmann::json args = nlohmann::json::array());

    // Makes sure the engine holds the source's current document. Fails with Failure.
    QCoro::Task<void> open(Source source);
    QCoro::Task<QList<TextLine>> lines(Source source, int page);
    QCoro::Task<QList<TextBlock>> blocks(Source source, int page);
    QCoro::Task<QList<PageImage>> images(Source source, int page);
    // "scanText": sets the plan's text over the scanned page and answers the whole rewritten
    // PDF. A plan that can't be encoded fails with ScanText::PlanFailure before anything is sent.
    QCoro::Task<QByteArray> scanText(Source source, int page, ScanText::Plan plan);

    // Page rewrites; each answers the whole rewritten PDF, after which the engine no longer holds
    // the window's document. Fail with Failure (lastError, else "engine").
    // Removes what lies under the areas (page space) and paints them in `colour` (none: no paint).
    QCoro::Task<QByteArray> redact(Source source, int page, QList<EngineRect> areas,
                                   std::optional<QList<double>> colour);
    QCoro::Task<QByteArray> editImages(Source source, int page, QList<ImageEdit> edits);

    // Whether new text needs a font file sent along: only when it uses a character that the
    // text's own font can't draw, as far as the engine reported it in ownLetters. A line's text
    // is checked whole (spaces and line breaks included); block edits are checked without their
    // line breaks and spaces, against the edited block's letters.
    static bool lineNeedsFont(const TextLine& line, const QString& newText);
    static bool blocksNeedFont(const TextBlock& block, const QList<BlockEdit>& edits);

    // What "replace" and "replaceBlocks" answer: the whole rewritten PDF and which font drew the
    // new text ("own", "supplied", "removed" or a standard font's name).
    struct Rewritten {
        QByteArray pdf;
        QString plan;
    };

    // Rewrites one line, paragraphs, or adds a paragraph on the source's document; a font file
    // goes along only when the new text needs letters its own font lacks. The engine then holds
    // the rewritten document, no longer the window's. Fail with Failure (the engine's last
    // error, else "replace" or "engine").
    QCoro::Task<Rewritten> replace(Source source, int page, TextLine line, QString newText);
    QCoro::Task<Rewritten> replaceBlocks(Source source, int page, QList<BlockEdit> edits, TextBlock block);
    QCoro::Task<QByteArray> addText(Source source, int page, NewText text);
    // "replaceBlocks" on the document the engine already holds (sent by the caller), with the
    // caller's font file or none; every rewrite since that document was sent stays in it.
    QCoro::Task<QByteArray> replaceOpenedBlocks(int page, QList<BlockEdit> edits, std::optional<QByteArray> font);

    // "blocks" on the document the engine already holds, synchronously.
    QList<TextBlock> openedBlocks(int page);
    std::optional<QList<TextBlock>> blocksIfReady(int page);

private:
    friend class GateAwaiter;
    // Whether a caller may go on now: a window request while nobody holds the engine, a hold
    // when it is free and nobody waits before it (which then takes it).
    bool tryPass(bool exclusive);
    void releaseHold();
    void wakeWaiters();

    struct Held {
        Revision revision;
        quint64 generation = 0;
    };

    // Runs `command` on the source's document, sending the document first when the engine
    // doesn't hold it, and answers the command's text. Fails with Failure.
    QCoro::Task<QString> onDocument(Source source, EngineCall command, QString fallback);
    // A read command about one page of the source's document, answering its text.
    QCoro::Task<QString> pageQuery(Source source, QString command, int page);
    // A write command on the source's document, answering {"pdf": base64}.
    QCoro::Task<QByteArray> rewrittenPDF(Source source, EngineCall command);
    QFuture<EngineReply> submit(std::vector<EngineCall> calls, std::optional<quint64> expected,
                                pdf::PageWorkStop pageWork = {});
    void noteErrors(const EngineReply& reply);
    QString failureText(const QString& fallback) const;
    // Reads a write command's answer; with a plan for "replace" and "replaceBlocks".
    Rewritten rewrittenFrom(const QString& answer, bool withPlan, const QString& fallback) const;

    std::unique_ptr<EngineWorker> m_worker;
    // The document the engine will hold once every unit submitted so far has run.
    std::optional<Held> m_held;
    quint64 m_opensSubmitted = 0; // mirrors the engine's generation, in submission order
    std::optional<QString> m_lastError;
    int m_documentsSent = 0;
    quint64 m_answeredGeneration = 0; // the engine's generation after the last answered unit
    bool m_holdActive = false;
    bool m_wakePosted = false;
    std::deque<GateAwaiter*> m_waiters; // in the order they came
};

// Waits at the engine's gate: a window request (`exclusive` false) while a hold lives, a hold
// until it is its turn.
class TextEngine::GateAwaiter {
public:
    GateAwaiter(TextEngine& engine, bool exclusive) : m_engine(engine), m_exclusive(exclusive) {}
    // Moved only before it waits (the coroutine machinery may move it into place); a queued
    // waiter is never moved, since the queue points at it.
    GateAwaiter(GateAwaiter&& other) noexcept
        : m_engine(other.m_engine), m_exclusive(other.m_exclusive)
    {
    }
    GateAwaiter(const GateAwaiter&) = delete;
    GateAwaiter& operator=(const GateAwaiter&) = delete;
    // A waiter whose coroutine is destroyed leaves the queue.
    ~GateAwaiter();

    bool await_ready() { return m_engine.tryPass(m_exclusive); }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() {}

private:
    friend class TextEngine;
    TextEngine& m_engine;
    bool m_exclusive;
    bool m_queued = false;
    std::coroutine_handle<> m_handle;
};

class TextEngine::HoldAwaiter {
public:
    explicit HoldAwaiter(TextEngine& engine) : m_gate(engine, true), m_engine(engine) {}
    bool await_ready() { return m_gate.await_ready(); }
    void await_suspend(std::coroutine_handle<> handle) { m_gate.await_suspend(handle); }
    Hold await_resume() { return Hold(&m_engine); }

private:
    GateAwaiter m_gate;
    TextEngine& m_engine;
};

} // namespace parvel
