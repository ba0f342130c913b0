#pragma once

#include "cloud/APIError.h"
#include "cloud/CloudEmulator.h"
#include "cloud/CloudEnvironment.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <ostream>
#include <utility>

namespace parvel {

// Readable failures: the kind and the message.
inline void PrintTo(const APIError& error, std::ostream* out)
{
    *out << "APIError(" << int(error.kind()) << ", \"" << apiErrorMessage(error).toStdString()
         << "\")";
}

} // namespace parvel

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace parvel::test {

// The values a test's requests are built with: a fixed version, build, language and region.
inline CloudEnvironment testEnvironment(const QUrl& base)
{
    CloudEnvironment environment;
    environment.baseURL = [base] { return base; };
    environment.preferredLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
    environment.region = [] { return std::optional<QString>(QStringLiteral("US")); };
    environment.appVersion = QStringLiteral("3.2.1");
    environment.appBuild = QStringLiteral("417");
    environment.builtInHost = QStringLiteral("cloud.example.com");
    return environment;
}

// Each test starts from a quiet emulator and requests built for it.
class EmulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        emulator().reset();
        setCloudEnvironment(testEnvironment(emulator().baseURL()));
    }
    void TearDown() override { setCloudEnvironment(CloudEnvironment()); }
    static CloudEmulator& emulator() { return CloudEmulator::shared(); }
};

// Waits for a task and gives its value or its error (QCoro::waitFor on a task that throws would
// not come back).
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T> QCoro::Task<Outcome<T>> caught(QCoro::Task<T> task)
{
    // The awaited value is kept in a variable first: GCC 12 mishandles co_await inside a braced
    // initialiser.
    std::exception_ptr error;
    try {
        T value = co_await task;
        co_return Outcome<T>{std::move(value), nullptr};
    } catch (...) {
        error = std::current_exception();
    }
    co_return Outcome<T>{std::nullopt, error};
}

template <typename T> Outcome<T> wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(caught(std::move(task)));
}

// The error a task ended with, when it is of type E.
template <typename E, typename T> std::optional<E> errorOf(const Outcome<T>& outcome)
{
    if (!outcome.error)
        return std::nullopt;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const E& error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace parvel::test
