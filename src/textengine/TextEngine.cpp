/*
 * Passes commands to a single worker and keeps a record, ahead of the answers, of which document
 * the engine will hold once everything submitted has run. That record, m_held, pairs a revision
 * with the number of opens submitted so far. A command for a held document carries this number as
 * the expected generation, and a stale reply makes onDocument send the document again. open and
 * onDocument first wait at a gate that a Hold closes; invoke and call go straight to the worker,
 * which lets the holder use them. Rewrites go through rewrittenPDF, which gives up the record
 * because the engine's document has changed.
 */
#include "textengine/TextEngine.h"

#include "textengine/EngineWorker.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>

#include <algorithm>
#include <utility>

#include <cmath>

namespace parvel {

using json = nlohmann::json;

namespace {

const QString kOpen = QStringLiteral("open");

QString couldNotRead()
{
    return QStringLiteral("The PDF couldn't be read.");
}

} // namespace

TextEngine& TextEngine::shared()
{
    // Lives as long as the process; never destroyed, so no command is cut off at exit.
    static TextEngine* engine = new TextEngine;
    return *engine;
}

TextEngine::TextEngine() : m_worker(std::make_unique<EngineWorker>()) {}

// Defined here because the unique_ptr needs the complete EngineWorker to delete it.
TextEngine::~TextEngine() = default;

std::optional<TextEngine::Revision> TextEngine::openedRevision() const
{
    if (!m_held)
        return std::nullopt;
    return m_held->revision;
}

void TextEngine::setOpenedRevision(std::optional<Revision> revision)
{
    // The claim is tied to the latest open submitted, which is the generation the next command for
    // this revision will expect.
    if (revision)
        m_held = Held{*revision, m_opensSubmitted};
    else
        m_held.reset();
}

bool TextEngine::claimRewritten(const Revision& revision)
{
    // rewrittenPDF leaves m_held empty, which is the state a claim needs; a filled one means that
    // a document has been claimed since. Unequal counts mean an open is still unanswered: with 6
    // submitted and 5 answered the claim is refused.
    if (m_holdActive || m_held || m_answeredGeneration != m_opensSubmitted)
        return false;
    m_held = Held{revision, m_opensSubmitted};
    return true;
}

// The source is left without an engine, so one grant is released once, however often the Hold is
// moved.
TextEngine::Hold::Hold(Hold&& other) noexcept : m_engine(std::exchange(other.m_engine, nullptr))
{
}

TextEngine::Hold& TextEngine::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        // Assigning over a live Hold ends that one first; otherwise the gate would stay closed for
        // good.
        if (m_engine)
            m_engine->releaseHold();
        m_engine = std::exchange(other.m_engine, nullptr);
    }
    return *this;
}

TextEngine::Hold::~Hold()
{
    if (m_engine)
        m_engine->releaseHold();
}

TextEngine::HoldAwaiter TextEngine::hold()
{
    return HoldAwaiter(*this);
}

TextEngine::GateAwaiter::~GateAwaiter()
{
    // The queue holds plain pointers, so a waiter destroyed while queued must take itself out, or
    // wakeWaiters would resume a coroutine that is gone.
    if (m_queued) {
        auto& waiters = m_engine.m_waiters;
        waiters.erase(std::remove(waiters.begin(), waiters.end(), this), waiters.end());
    }
}

void TextEngine::GateAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_handle = handle;
    m_queued = true;
    m_engine.m_waiters.push_back(this);
}

bool TextEngine::tryPass(bool exclusive)
{
    if (m_holdActive)
        return false;
    // A window request doesn't look at the queue, so between the end of a hold and the posted wake
    // it may go ahead of those waiting.
    if (!exclusive)
        return true;
    if (!m_waiters.empty())
        return false; // its turn comes after those already waiting
    // Taken here already, before the Hold object exists, so that no second caller can pass in
    // between.
    m_holdActive = true;
    return true;
}

void TextEngine::releaseHold()
{
    m_holdActive = false;
    // One posted wake serves the whole queue, so a second isn't posted while the first is pending.
    if (m_waiters.empty() || m_wakePosted)
        return;
    // Waiters resume from the event loop, not inside whatever coroutine is ending its hold.
    m_wakePosted = true;
    // Without an application there is no event loop to post to, and the waiters are resumed
    // directly.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [this] { wakeWaiters(); }, Qt::QueuedConnection);
    else
        wakeWaiters();
}

void TextEngine::wakeWaiters()
{
    // Cleared before anyone resumes, so a hold that starts and ends during the loop can post the
    // next wake.
    m_wakePosted = false;
    // In order: windows go on (each sends its request before the next waiter resumes) until
    // the first hold in the queue, which takes the engine; those behind it wait for its end.
    while (!m_waiters.empty() && !m_holdActive) {
        GateAwaiter* next = m_waiters.front();
        m_waiters.pop_front();
        next->m_queued = false;
        // The hold is granted before resuming because a resumed coroutine doesn't ask tryPass
        // again. After the resume the awaiter may already be destroyed, so it isn't touched any
        // more.
        if (next->m_exclusive)
            m_holdActive = true;
        next->m_handle.resume();
    }
}

QFuture<EngineReply> TextEngine::submit(std::vector<EngineCall> calls,
                                        std::optional<quint64> expected, pdf::PageWorkStop pageWork)
{
    // Opens are counted before the calls are handed over, so a caller that reads m_opensSubmitted
    // right after submit gets the generation of its own open.
    for (const EngineCall& c : calls) {
        if (c.command == kOpen)
            ++m_opensSubmitted;
    }
    return m_worker->submit(std::move(calls), expected, std::move(pageWork));
}

void TextEngine::noteErrors(const EngineReply& reply)
{
    m_answeredGeneration = reply.generation;
    // The last error in a reply wins, and a reply without errors leaves an earlier one standing;
    // open and onDocument therefore clear m_lastError before they send a document.
    for (const EngineAnswer& a : reply.answers) {
        if (a.error)
            m_lastError = *a.error;
    }
}

QString TextEngine::failureText(const QString& fallback) const
{
    // An empty error text counts as none, so the user never gets a blank message.
    return (m_lastError && !m_lastError->isEmpty()) ? *m_lastError : fallback;
}

std::optional<QString> TextEngine::invoke(const QString& method, json args)
{
    if (method == kOpen) {
        // Data that is no window's document: the engine holds nothing we can name afterwards.
        ++m_documentsSent;
        m_held.reset();
    }
    // No generation is expected, so the command runs on whatever document the engine holds by
    // then. The calling thread is blocked until the answer is there.
    QFuture<EngineReply> future = submit({EngineCall{method, std::move(args)}}, std::nullopt);
    future.waitForFinished();
    const EngineReply reply = future.result();
    noteErrors(reply);
    if (reply.answers.empty())
        return std::nullopt;
    return reply.answers.front().value;
}

QCoro::Task<QString> TextEngine::call(QString method, json args)
{
    if (method == kOpen) {
        ++m_documentsSent;
        // The document sent here belongs to no known revision, so a claim left standing would make
        // later window requests run on the wrong PDF.
        m_held.reset();
    }
    std::vector<EngineCall> calls;
    calls.push_back(EngineCall{method, std::move(args)});
    QFuture<EngineReply> future = submit(std::move(calls), std::nullopt);
    const EngineReply reply = co_await future;
    noteErrors(reply);
    if (reply.answers.empty() || !reply.answers.front().value)
        throw Failure(failureText(QStringLiteral("engine")));
    co_return *reply.answers.front().value;
}

QCoro::Task<void> TextEngine::open(Source source)
{
    co_await GateAwaiter(*this, false);
    // Checked after the gate, because the engine's document can change while this request waits.
    if (m_held && m_held->revision == source.revision)
        co_return;
    const std::optional<QByteArray> bytes = source.pdfData ? source.pdfData() : std::nullopt;
    if (!bytes || bytes->isEmpty())
        throw Failure(couldNotRead());
    m_lastError.reset();
    ++m_documentsSent;
    EngineCall openCall{kOpen, json::array()};
    openCall.args.push_back(bytes->toBase64().toStdString());
    std::vector<EngineCall> calls;
    calls.push_back(std::move(openCall));
    QFuture<EngineReply> future = submit(std::move(calls), std::nullopt);
    const quint64 generation = m_opensSubmitted;
    // Claimed before the answer arrives, so another request for the same revision in the meantime
    // doesn't send the PDF twice.
    m_held = Held{source.revision, generation};
    const EngineReply reply = co_await future;
    noteErrors(reply);
    if (reply.answers.empty() || reply.answers.front().error) {
        // Another open may have set its own claim during the wait. If this one was generation 4
        // and m_held now says 5, the newer claim stays.
        if (m_held && m_held->generation == generation)
            m_held.reset();
        throw Failure(failureText(QStringLiteral("engine")));
    }
}

QCoro::Task<QString> TextEngine::onDocument(Source source, EngineCall command, QString fallback)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        co_await GateAwaiter(*this, false);
        std::vector<EngineCall> calls;
        std::optional<quint64> expected;
        // Only the first attempt relies on the engine's document; the second always sends the PDF
        // along, so a stale reply costs one repeat.
        const bool held = attempt == 0 && m_held && m_held->revision == source.revision;
        if (held) {
            expected = m_held->generation;
        } else {
            const std::optional<QByteArray> bytes = source.pdfData ? source.pdfData() : std::nullopt;
            if (!bytes || bytes->isEmpty())
                throw Failure(couldNotRead());
            m_lastError.reset();
            ++m_documentsSent;
            EngineCall openCall{kOpen, json::array()};
            openCall.args.push_back(bytes->toBase64().toStdString());
            calls.push_back(std::move(openCall));
        }
        // Copied rather than moved, since a second attempt needs the command again.
        calls.push_back(command);
        QFuture<EngineReply> future = submit(std::move(calls), expected, source.pageWork);
        const quint64 generation = m_opensSubmitted;
        if (!held)
            m_held = Held{source.revision, generation};

        const EngineReply reply = co_await future;
        if (reply.stale)
            continue; // another document was opened in between: send ours again
        noteErrors(reply);
        // When the document was sent along, the first answer belongs to the open, and its failure
        // is reported instead of the command's.
        if (!held && (reply.answers.empty() || reply.answers.front().error)) {
            if (m_held && m_held->generation == generation)
                m_held.reset();
            throw Failure(failureText(QStringLiteral("engine")));
        }
        // The command was added last, so its answer is at the back whether or not an open went
        // before it.
        const EngineAnswer& answer = reply.answers.back();
        if (answer.value)
            co_return *answer.value;
        throw Failure(failureText(fallback));
    }
    // Reached only when both attempts came back stale.
    throw Failure(failureText(fallback));
}

QCoro::Task<QString> TextEngine::pageQuery(Source source, QString command, int page)
{
    EngineCall call{command, json::array()};
    call.args.push_back(page);
    // The command's name doubles as the message shown when the engine gives no error text.
    co_return co_await onDocument(std::move(source), std::move(call), command);
}

QCoro::Task<QList<TextLine>> TextEngine::lines(Source source, int page)
{
    const QString text = co_await pageQuery(std::move(source), QStringLiteral("lines"), page);
    co_return engine_json::decodeLines(text.toUtf8());
}

QCoro::Task<QList<TextBlock>> TextEngine::blocks(Source source, int page)
{
    const QString text = co_await pageQuery(std::move(source), QStringLiteral("blocks"), page);
    co_return engine_json::decodeBlocks(text.toUtf8());
}

QCoro::Task<QList<PageImage>> TextEngine::images(Source source, int page)
{
    const QString text = co_await pageQuery(std::move(source), QStringLiteral("images"), page);
    co_return engine_json::decodeImages(text.toUtf8());
}

QCoro::Task<QByteArray> TextEngine::rewrittenPDF(Source source, EngineCall command)
{
    const QString engine = QStringLiteral("engine");
    const QString text = co_await onDocument(std::move(source), std::move(command), engine);
    std::optional<QByteArray> pdf;
    try {
        const EnginePDFOut out = engine_json::decodePDFOut(text.toUtf8());
        // Strict decoding is needed here: by default Qt skips invalid characters and would return
        // damaged bytes as if they were a PDF.
        auto decoded = QByteArray::fromBase64Encoding(out.pdf.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && !decoded.decoded.isEmpty())
            pdf = std::move(decoded.decoded);
    } catch (const std::exception&) {
    }
    // An exception while decoding, invalid base64 and an empty PDF all leave pdf unset and end in
    // the same Failure.
    if (!pdf)
        throw Failure(failureText(engine));
    // The engine now holds the rewritten document, which is no window's revision.
    m_held.reset();
    co_return *pdf;
}

QCoro::Task<QByteArray> TextEngine::redact(Source source, int page, QList<EngineRect> areas,
                                           std::optional<QList<double>> colour)
{
    auto rects = nlohmann::ordered_json::array();
    for (const EngineRect& r : areas) {
        // Standardised: the lower-left corner and a size that isn't negative.
        const double x = r.width < 0 ? r.x + r.width : r.x;
        // A top edge at 80 with height -30 becomes a lower edge at 50 with height 30.
        const double y = r.height < 0 ? r.y + r.height : r.y;
        rects.push_back(engine_json::toJson(EngineRect{x, y, std::abs(r.width), std::abs(r.height)}));
    }
    json colourJson = nullptr;
    if (colour) {
        colourJson = json::array();
        for (double v : *colour)
            colourJson.push_back(v);
    }
    EngineCall call{QStringLiteral("redact"), json::array()};
    call.args.push_back(page);
    call.args.push_back(rects.dump());
    // The areas and the colour travel as JSON text inside the argument list; without a colour that
    // text is "null".
    call.args.push_back(colourJson.dump());
    co_return co_await rewrittenPDF(std::move(source), std::move(call));
}

QCoro::Task<QByteArray> TextEngine::editImages(Source source, int page, QList<ImageEdit> edits)
{
    EngineCall call{QStringLiteral("editImages"), json::array()};
    call.args.push_back(page);
    call.args.push_back(engine_json::toJsonArray(edits).dump());
    co_return co_await rewrittenPDF(std::move(source), std::move(call));
}

bool TextEngine::lineNeedsFont(const TextLine& line, const QString& newText)
{
    // Comparing whole code points keeps a character outside the basic plane from being checked as
    // two halves. With the letters "Helo", "Hello" needs no font but "Help" does.
    const QList<uint> own = line.ownLetters.toUcs4();
    for (uint ch : newText.toUcs4()) {
        if (!own.contains(ch))
            return true;
    }
    return false;
}

bool TextEngine::blocksNeedFont(const TextBlock& block, const QList<BlockEdit>& edits)
{
    const QList<uint> own = block.ownLetters.toUcs4();
    for (const BlockEdit& edit : edits) {
        for (uint ch : edit.text.toUcs4()) {
            if (ch == '\n' || ch == ' ')
                continue;
            if (!own.contains(ch))
                return true;
        }
    }
    return false;
}

QList<TextBlock> TextEngine::openedBlocks(int page)
{
    // Goes past the gate and names no revision, so the caller must be sure which document the
    // engine holds.
    const std::optional<QString> text = invoke(QStringLiteral("blocks"), json::array({page}));
    if (!text)
        throw Failure(failureText(QStringLiteral("blocks")));
    return engine_json::decodeBlocks(text->toUtf8());
}

std::optional<QList<TextBlock>> TextEngine::blocksIfReady(int page)
{
    // Still blocks until the worker has answered; only a failed command or an unreadable answer
    // becomes none.
    try {
        return openedBlocks(page);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace parvel
