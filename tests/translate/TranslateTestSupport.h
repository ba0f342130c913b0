#pragma once

#include "cloud/CloudEmulator.h"
#include "cloud/CloudEnvironment.h"

#include <gtest/gtest.h>

namespace parvel::test {

// Each test starts from a quiet emulator, with requests sent to it and English preferred.
class TranslateServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        emulator().reset();
        CloudEnvironment environment;
        const QUrl base = emulator().baseURL();
        environment.baseURL = [base] { return base; };
        environment.preferredLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
        setCloudEnvironment(environment);
    }
    void TearDown() override { setCloudEnvironment(CloudEnvironment()); }

    static CloudEmulator& emulator() { return CloudEmulator::shared(); }
};

} // namespace parvel::test
