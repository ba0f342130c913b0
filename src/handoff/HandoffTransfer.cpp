/*
 * Moves one frame over a pair of streams with blocking steps, and wraps the receiving side in a
 * coroutine. receive() asks the activity for its streams and, on a pool thread, waits for them in
 * a Once; receiveHandoffFrame then runs readHandoffFrame, which feeds chunks to the parser until
 * the announced count is there. sendHandoffFrame goes the other way: it writes header and PDF,
 * then drains the input. The loops look at status and clock between short waits, and problems
 * travel as thrown Handoff::Failure.
 */
#include "handoff/HandoffTransfer.h"

#include "handoff/HandoffFrame.h"

#include <exception>
#include <thread>

namespace parvel {
namespace {

using Status = HandoffStream::Status;
using namespace std::chrono_literals;

[[noreturn]] void throwStreamError(const HandoffStream& stream)
{
    throw Handoff::Failure::streamFailed(stream.errorText());
}

// A stream that stopped working fails the transfer: with its error, or as closed early.
void checkStatus(const HandoffStream& stream)
{
    switch (stream.status()) {
    case Status::error:
        throwStreamError(stream);
    case Status::closed:
    case Status::atEnd:
        throw Handoff::Failure::closedEarly();
    default:
        break;
    }
}

} // namespace

QThreadPool& handoffTransferThreads()
{
    // Allocated once and not deleted: QThreadPool's destructor waits for running work, which would
    // hold up the program's exit while a transfer is stalled. A fifth transfer queues until one of
    // the four threads is free.
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(4);
        return threads;
    }();
    return *pool;
}

// Doesn't open the stream itself; a caller that forgets to would end in timedOut. The status is
// read before the clock, so a stream found open after the deadline is still accepted.
void waitForStreamOpen(HandoffStream& stream, std::chrono::seconds timeout,
                       const HandoffClock& clock)
{
    const auto deadline = clock.now() + timeout;
    for (;;) {
        switch (stream.status()) {
        case Status::open:
        // An ended stream passes too, since bytes sent before the end may still be waiting to be
        // read. A writer gets closedEarly from checkStatus instead.
        case Status::atEnd:
            return;
        case Status::closed:
            throw Handoff::Failure::closedEarly();
        case Status::error:
            throwStreamError(stream);
        case Status::notOpen:
        case Status::opening:
            break;
        }
        if (clock.now() > deadline)
            throw Handoff::Failure::timedOut();
        std::this_thread::sleep_for(10ms);
    }
}

void writeHandoffFrame(const std::vector<QByteArray>& pieces, HandoffStream& output,
                       std::chrono::seconds stallLimit, const HandoffClock& clock)
{
    if (output.status() == Status::notOpen)
        output.open();
    waitForStreamOpen(output, stallLimit, clock);
    for (const QByteArray& piece : pieces) {
        qsizetype written = 0;
        // Restarted for each piece and after each write that moved bytes, so the limit covers a
        // standstill, not the whole transfer.
        auto lastProgress = clock.now();
        while (written < piece.size()) {
            // A write that finds the other side gone returns 0 and sets atEnd; the next pass turns
            // that into closedEarly here.
            checkStatus(output);
            if (output.waitWritable(HandoffLimits::pollSlice)) {
                // If writes are taken in full, a piece of 150,000 bytes goes out as 65,536, 65,536
                // and 18,928.
                const qint64 n = output.write(
                    piece.constData() + written,
                    std::min<qsizetype>(piece.size() - written, HandoffFrame::chunkBytes));
                if (n < 0)
                    throwStreamError(output);
                if (n > 0) {
                    written += n;
                    lastProgress = clock.now();
                    continue;
                }
            }
            // Timed out only when the stream still has no room after the time is up.
            if (clock.now() - lastProgress > stallLimit && !output.waitWritable(0ms))
                throw Handoff::Failure::timedOut();
        }
    }
}

ReceivedHandoff readHandoffFrame(HandoffStream& input, std::chrono::seconds stallLimit,
                                 const HandoffClock& clock)
{
    if (input.status() == Status::notOpen)
        input.open();
    waitForStreamOpen(input, stallLimit, clock);
    HandoffParseState state;
    QByteArray buffer(HandoffFrame::chunkBytes, Qt::Uninitialized);
    auto lastProgress = clock.now();
    for (;;) {
        // headerPending has to be tested as well: before the header is parsed the count is 0, and
        // an empty body would pass as complete. Checking this ahead of the status lets a full PDF
        // count even when the stream has since closed or failed.
        if (!state.headerPending && state.bodyBytes.size() >= qsizetype(state.expectedCount))
            return {cleanHandoffName(state.frameName.value_or(QString())), state.bodyBytes};
        if (input.status() == Status::closed)
            throw Handoff::Failure::closedEarly();
        if (input.status() == Status::error)
            throwStreamError(input);
        // An ended stream is read even when the wait says no, so it ends as closedEarly and not as
        // a stall.
        if (input.waitReadable(HandoffLimits::pollSlice) || input.status() == Status::atEnd) {
            const qint64 n = input.read(buffer.data(), buffer.size());
            if (n < 0)
                throwStreamError(input);
            if (n == 0 && input.status() == Status::atEnd)
                throw Handoff::Failure::closedEarly();
            if (n > 0) {
                parseHandoffFrame(QByteArray::fromRawData(buffer.constData(), n), state);
                lastProgress = clock.now();
                continue;
            }
        }
        // Bytes that came in just as the time ran out still count.
        if (clock.now() - lastProgress > stallLimit && !input.waitReadable(0ms))
            throw Handoff::Failure::timedOut();
    }
}

void drainHandoffInput(HandoffStream& input, std::chrono::seconds limit, const HandoffClock& clock)
{
    if (input.status() == Status::notOpen)
        input.open();
    // Set once and not moved by arriving bytes, so a peer that keeps sending can't hold the sender
    // beyond the limit.
    const auto deadline = clock.now() + limit;
    char buffer[512];
    while (clock.now() < deadline) {
        const Status status = input.status();
        if (status == Status::atEnd || status == Status::closed || status == Status::error)
            return;
        if (input.waitReadable(HandoffLimits::pollSlice) && input.read(buffer, sizeof buffer) < 1)
            return;
    }
}

void sendHandoffFrame(HandoffStreams& streams, const QByteArray& header, const QByteArray& pdf,
                      const HandoffClock& clock)
{
    streams.input->open();
    // The exception is held until both streams are closed, then thrown on, so success and failure
    // share one closing path.
    std::exception_ptr failure;
    try {
        writeHandoffFrame({header, pdf}, *streams.output, HandoffLimits::stall, clock);
        // The receiver stops reading once it has the PDF and closes its side; waiting for that
        // keeps the last bytes from being cut off by our own close.
        drainHandoffInput(*streams.input, HandoffLimits::receiverClose, clock);
    } catch (...) {
        failure = std::current_exception();
    }
    streams.input->close();
    streams.output->close();
    if (failure)
        std::rethrow_exception(failure);
}

ReceivedHandoff receiveHandoffFrame(HandoffStreams& streams, const HandoffClock& clock)
{
    streams.output->open();
    std::exception_ptr failure;
    ReceivedHandoff received;
    try {
        received = readHandoffFrame(*streams.input, HandoffLimits::stall, clock);
    } catch (...) {
        failure = std::current_exception();
    }
    streams.input->close();
    streams.output->close();
    if (failure)
        std::rethrow_exception(failure);
    return received;
}

void requestContinuationStreams(HandoffContinuation& activity,
                                std::shared_ptr<Once<HandoffStreams>> once)
{
    // The callback holds its own share of `once`, so an answer that comes after the waiter gave up
    // still has a valid object to call. Both streams win over an error given with them; one stream
    // alone, without an error, counts as none.
    activity.getContinuationStreams([once](std::unique_ptr<HandoffStream> input,
                                           std::unique_ptr<HandoffStream> output,
                                           std::optional<QString> error) {
        if (input && output)
            once->resume(HandoffStreams{std::move(input), std::move(output)});
        else if (error)
            once->resume(Handoff::Failure::streamFailed(*error));
        else
            once->resume(Handoff::Failure::noStreams());
    });
}

QCoro::Task<ReceivedHandoff> receive(std::shared_ptr<HandoffContinuation> activity,
                                     const HandoffClock& clock)
{
    auto once = std::make_shared<Once<HandoffStreams>>();
    // Taken before the request and before the work is queued, so time spent waiting for a free
    // pool thread counts too. Streams already delivered are still accepted after it, because
    // wait() looks for a value first.
    const auto deadline = clock.now() + HandoffLimits::streamsDelivered;
    requestContinuationStreams(*activity, once);
    // Capturing `activity` keeps it alive while the worker waits and reads. `clock` is held by
    // reference and must outlast the work.
    QCoro::Task<ReceivedHandoff> reading = background([once, activity, deadline, &clock] {
        auto outcome = once->wait(clock, deadline);
        if (auto* failure = std::get_if<Handoff::Failure>(&outcome))
            throw *failure;
        return receiveHandoffFrame(std::get<HandoffStreams>(outcome), clock);
    });
    co_return co_await std::move(reading);
}

} // namespace parvel
