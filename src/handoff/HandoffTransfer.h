#pragma once

#include "handoff/HandoffFailure.h"
#include "handoff/HandoffStream.h"

#include <QByteArray>
#include <QString>

#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace parvel {

// The time limits of a transfer. There is no limit on a transfer's whole length while bytes
// keep moving.
namespace HandoffLimits {
using namespace std::chrono_literals;
inline constexpr std::chrono::seconds streamsDelivered = 30s;
inline constexpr std::chrono::seconds streamOpen = 20s;
inline constexpr std::chrono::seconds stall = 20s;         // no progress while reading or writing
inline constexpr std::chrono::seconds receiverClose = 10s; // after a send that went through
// How long one wait on a stream lasts before the clock is looked at again.
inline constexpr std::chrono::milliseconds pollSlice = 50ms;
} // namespace HandoffLimits

// One PDF that came over: its cleaned name and its bytes.
struct ReceivedHandoff {
    QString name;
    QByteArray bytes;
};

// The blocking steps below run on a worker thread and throw Handoff::Failure.

// Returns once `stream` is usable; closedEarly, streamFailed or timedOut otherwise.
void waitForStreamOpen(HandoffStream& stream, std::chrono::seconds timeout,
                       const HandoffClock& clock);
// Writes the pieces in order, opening the stream first when needed.
void writeHandoffFrame(const std::vector<QByteArray>& pieces, HandoffStream& output,
                       std::chrono::seconds stallLimit, const HandoffClock& clock);
// Reads one frame; the name comes back cleaned.
ReceivedHandoff readHandoffFrame(HandoffStream& input, std::chrono::seconds stallLimit,
                                 const HandoffClock& clock);
// Reads and drops bytes until the other side closes or `limit` has passed; silent.
void drainHandoffInput(HandoffStream& input, std::chrono::seconds limit, const HandoffClock& clock);
// The sender's whole exchange; both streams are closed whatever happens.
void sendHandoffFrame(HandoffStreams& streams, const QByteArray& header, const QByteArray& pdf,
                      const HandoffClock& clock);
// The receiver's whole exchange; it writes nothing, and closes both streams whatever happens.
ReceivedHandoff receiveHandoffFrame(HandoffStreams& streams, const HandoffClock& clock);

// Hands one value (or failure) to a waiting caller exactly once: the first of several competing
// events wins, and what later events bring is dropped (streams that come too late are closed).
template <typename T> class Once {
public:
    using Outcome = std::variant<T, Handoff::Failure>;

    // True when this was the first outcome.
    bool resume(Outcome outcome)
    {
        {
            std::lock_guard lock(m_lock);
            if (m_taken || m_value)
                return false;
            m_value.emplace(std::move(outcome));
        }
        m_ready.notify_all();
        return true;
    }

    // The first outcome; `timedOut` when none came by `deadline` on `clock`.
    Outcome wait(const HandoffClock& clock, HandoffClock::time_point deadline)
    {
        std::unique_lock lock(m_lock);
        while (!m_value) {
            if (clock.now() >= deadline) {
                m_taken = true;
                return Handoff::Failure::timedOut();
            }
            m_ready.wait_for(lock, HandoffLimits::pollSlice);
        }
        m_taken = true;
        Outcome outcome = std::move(*m_value);
        m_value.reset();
        return outcome;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::optional<Outcome> m_value;
    bool m_taken = false;
};

// Asks the activity for its streams; whatever it answers (both streams, an error, neither)
// resumes `once`.
void requestContinuationStreams(HandoffContinuation& activity,
                                std::shared_ptr<Once<HandoffStreams>> once);

// Started on the main thread with a continued activity: waits for its streams (at most 30 s)
// and reads one frame on a worker thread. Throws Handoff::Failure.
QCoro::Task<ReceivedHandoff> receive(std::shared_ptr<HandoffContinuation> activity,
                                     const HandoffClock& clock = HandoffClock::system());

// The threads that transfers block on: they run for a transfer's whole length (up to a minute
// when the other side stalls), so they are not the shared pool's.
QThreadPool& handoffTransferThreads();

// Runs `work` on a transfer thread; the caller is suspended meanwhile, and gets the work's
// result or its exception.
template <typename Work> QCoro::Task<std::invoke_result_t<Work&>> background(Work work)
{
    using T = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<T>) {
        // Made before it is awaited: GCC 12 mishandles temporaries of an awaited expression.
        QFuture<std::exception_ptr> running = QtConcurrent::run(
            &handoffTransferThreads(), [work = std::move(work)]() mutable -> std::exception_ptr {
                try {
                    work();
                } catch (...) {
                    return std::current_exception();
                }
                return nullptr;
            });
        const std::exception_ptr error = co_await running;
        if (error)
            std::rethrow_exception(error);
    } else {
        using Finished = std::pair<std::optional<T>, std::exception_ptr>;
        QFuture<Finished> running =
            QtConcurrent::run(&handoffTransferThreads(), [work = std::move(work)]() mutable {
                Finished done;
                try {
                    done.first.emplace(work());
                } catch (...) {
                    done.second = std::current_exception();
                }
                return done;
            });
        Finished finished = co_await running;
        if (finished.second)
            std::rethrow_exception(finished.second);
        co_return std::move(*finished.first);
    }
}

} // namespace parvel
