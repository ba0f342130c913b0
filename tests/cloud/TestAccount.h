#pragma once

#include <QString>

#include <optional>

namespace parvel::test {

// An access token of the emulator's account, from a real sign-in through its browser page made
// once per process. The session's secrets are kept in memory, away from any keyring.
std::optional<QString> emulatorAccessToken();

} // namespace parvel::test
