#pragma once

#include <QStringList>

namespace parvel::test {

// The private home of this test process: every XDG folder points inside it, so tests never see
// the user's settings or files, nor each other's (ctest runs each test in its own process).
QString homeDir();

// Runs a command with arguments and returns its exit code; output goes to `output` if given.
int runTool(const QString& program, const QStringList& args, QByteArray* output = nullptr);

} // namespace parvel::test
