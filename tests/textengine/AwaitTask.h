#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

// Waits for a task and rethrows its error here (a bare QCoro::waitFor would wait for ever on a task
// that throws).
template<typename T>
inline QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> caught(QCoro::Task<T> task)
{
    try {
        co_return std::pair<std::optional<T>, std::exception_ptr>{co_await task, nullptr};
    } catch (...) {
        co_return std::pair<std::optional<T>, std::exception_ptr>{std::nullopt, std::current_exception()};
    }
}

template<typename T>
inline T waitOrThrow(QCoro::Task<T> task)
{
    auto [value, error] = QCoro::waitFor(caught(std::move(task)));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}


// QCoro keeps a task's error as an exception_ptr of its own, so the error travels wrapped.
struct CaughtError {
    std::exception_ptr error;
};

inline QCoro::Task<CaughtError> caught(QCoro::Task<void> task)
{
    try {
        co_await task;
    } catch (...) {
        co_return CaughtError{std::current_exception()};
    }
    co_return CaughtError{};
}

inline void waitOrThrow(QCoro::Task<void> task)
{
    if (std::exception_ptr error = QCoro::waitFor(caught(std::move(task))).error)
        std::rethrow_exception(error);
}
