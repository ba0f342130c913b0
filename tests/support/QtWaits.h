#pragma once

// Qt's QTRY_ macros report through QTestLib, which GoogleTest never hears from: a condition that
// never came true would just return from the test and let it pass. These wait the same way (the
// event loop runs while they wait) and fail the GoogleTest case when the time runs out.
//
// Include this instead of using QTRY_ from <QTest> directly. Like the originals, they return from
// the function on failure, so they belong in test bodies and void helpers.

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#undef QTRY_VERIFY
#undef QTRY_VERIFY_WITH_TIMEOUT
#undef QTRY_COMPARE
#undef QTRY_COMPARE_WITH_TIMEOUT

// Waits for events, never a fixed time: the ceiling only matters when something is wrong, so it
// is generous for a busy machine, and a shorter one a test names is raised to it.
#define PARVEL_QTRY_DEFAULT_TIMEOUT 20000
#define PARVEL_QTRY_CEILING(timeout) std::max(int(timeout), PARVEL_QTRY_DEFAULT_TIMEOUT)

#define QTRY_VERIFY_WITH_TIMEOUT(expr, timeout)                                                    \
    ASSERT_TRUE(QTest::qWaitFor([&]() { return bool(expr); }, PARVEL_QTRY_CEILING(timeout)))       \
        << "still false after waiting: " #expr

#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, PARVEL_QTRY_DEFAULT_TIMEOUT)

#define QTRY_COMPARE_WITH_TIMEOUT(actual, expected, timeout)                                       \
    do {                                                                                           \
        [[maybe_unused]] const bool parvelSettled =                                                \
            QTest::qWaitFor([&]() { return (actual) == (expected); },                              \
                            PARVEL_QTRY_CEILING(timeout));                                         \
        ASSERT_EQ((actual), (expected)) << "still different after waiting";                        \
    } while (false)

#define QTRY_COMPARE(actual, expected)                                                             \
    QTRY_COMPARE_WITH_TIMEOUT(actual, expected, PARVEL_QTRY_DEFAULT_TIMEOUT)
