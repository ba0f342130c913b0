/*
 * Reads the private home's path from the environment and runs external tools, blocking until they
 * end, with standard error merged into the output.
 */
#include "support/TestEnvironment.h"

#include <QProcess>

namespace parvel::test {

QString homeDir()
{
    return qEnvironmentVariable("PARVEL_TEST_HOME");
}

int runTool(const QString& program, const QStringList& args, QByteArray* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // A tool that can't be started gives -1.
    if (!process.waitForStarted(10000))
        return -1;
    process.waitForFinished(120000);
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace parvel::test
