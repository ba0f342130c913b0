#pragma once

// Awaiting work on the global thread pool from a coroutine. The result comes back through a
// queued call into the awaiting thread's event loop. (Awaiting a QFuture through a
// QFutureWatcher can miss the finish signal when the work ends while the watcher attaches, which
// left callers waiting for ever.)

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace parvel::detail {

template<typename R>
class OffThread {
public:
    explicit OffThread(std::function<R()> work) : m_work(std::move(work)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        // Lives in the awaiting thread, so the queued resume runs there.
        auto* receiver = new QObject;
        QThreadPool::globalInstance()->start([this, awaiting, receiver] {
            try {
                m_result.emplace(m_work());
            } catch (...) {
                m_error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                receiver,
                [awaiting, receiver] {
                    delete receiver;
                    awaiting.resume();
                },
                Qt::QueuedConnection);
        });
    }

    R await_resume()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return std::move(*m_result);
    }

private:
    std::function<R()> m_work;
    std::optional<R> m_result;
    std::exception_ptr m_error;
};

} // namespace parvel::detail
