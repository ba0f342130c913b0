#pragma once

#include "mcp/MCPTool.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

namespace parvel::test {

// A settings store of the test's own, empty at the start of every test.
inline std::unique_ptr<Settings> freshSettings()
{
    const QString path =
        homeDir() + QStringLiteral("/settings-") +
        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
        QStringLiteral(".json");
    QFile::remove(path);
    return std::make_unique<Settings>(path);
}

inline MCPJson json(const char* text)
{
    return MCPJson::parse(text);
}

} // namespace parvel::test
