/*
 * Starts a separate process for a single job, writes the job to its standard input as one line of
 * JSON and reads lines from its standard output until a result or error with the job's id arrives.
 * The program is looked up first, then started in the prepared environment, and shut down at the
 * end whether or not it answered. The calling thread is blocked throughout, and a failed start, an
 * error answer or a timeout all come back as an empty list.
 */
#include "engine/OneShotWorker.h"

#include "engine/EngineProtocol.h"
#include "platform/AppPaths.h"
#include "platform/OutsideJson.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QUuid>

namespace parvel {

QString engineWorkerProgram()
{
    // The variable wins without a check that the file exists; a wrong path shows up later as a
    // failed start.
    const QString configured = qEnvironmentVariable("PARVEL_ENGINE");
    if (!configured.isEmpty())
        return configured;
    const QString beside =
        QCoreApplication::applicationDirPath() + QStringLiteral("/parvel-engine");
    if (QFileInfo(beside).isExecutable())
        return beside;
    // Only the program itself has a worker mode; any other executable (a test) would run anew.
    const QString self = QCoreApplication::applicationFilePath();
    return QFileInfo(self).fileName() == QStringLiteral("parvel") ? self : QString();
}

QProcessEnvironment workerEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    try {
        environment.insert(QStringLiteral("TMPDIR"), AppPaths::privateTempDir());
    } catch (const std::exception&) {
        // Without a private folder the worker's scratch files stay where they would go anyway.
    }
    return environment;
}

QStringList runToolOnce(const QString& slug, const QStringList& inputs, const QJsonObject& options,
                        const QString& outDir, int timeoutMs)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonArray paths;
    for (const QString& input : inputs)
        paths.append(QFileInfo(input).absoluteFilePath());
    const QJsonObject call{
        {QLatin1String(engineProtocol::kCall), QStringLiteral("run")},
        {QStringLiteral("job"), engineJobObject(id, slug, inputs, options)},
        {QStringLiteral("base"), QString()},
        {QStringLiteral("token"), QString()},
        {QStringLiteral("inputs"), paths},
        {QStringLiteral("outDir"), outDir},
    };
    const QString program = engineWorkerProgram();
    if (program.isEmpty())
        return {};
    QProcess worker;
    // The worker's error output goes to this process's own, which keeps standard output for
    // protocol lines alone.
    worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    worker.setProcessEnvironment(workerEnvironment());
    worker.start(program, {QStringLiteral("--engine-worker")});
    if (!worker.waitForStarted(timeoutMs))
        return {};
    // Compact JSON holds no line breaks, so the added newline marks the end of the call.
    worker.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');

    QStringList outputs;
    // The clock starts after the process is up: starting and answering may each take `timeoutMs`,
    // and the shutdown below up to 4 seconds more.
    const QDeadlineTimer deadline(timeoutMs);
    bool answered = false;
    while (!answered && !deadline.hasExpired()) {
        // Lines already buffered are taken first, since waiting would only notice new data. A
        // failed wait means the time is up or the worker has gone.
        if (!worker.canReadLine() && !worker.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (worker.canReadLine()) {
            const QJsonObject message = parseOutsideJsonDocument(worker.readLine()).object();
            if (message.value(QStringLiteral("id")).toString() != id)
                continue; // "ready", progress
            const QString kind = message.value(QLatin1String(engineProtocol::kKind)).toString();
            if (kind == QStringLiteral("result")) {
                // The worker writes output i under the decimal name i.
                const qsizetype count = message.value(QStringLiteral("outputs")).toArray().size();
                // Three outputs give the paths 0, 1 and 2 inside `outDir`; only the length of the
                // answer's list is used.
                for (qsizetype i = 0; i < count; ++i)
                    outputs << QDir(outDir).filePath(QString::number(i));
                answered = true;
            } else if (kind == QStringLiteral("error")) {
                answered = true;
            }
        }
    }
    // Closing the channel signals the end of input. A worker still running after 2 seconds is
    // killed, and the second wait collects the ended process.
    worker.closeWriteChannel();
    if (!worker.waitForFinished(2000)) {
        worker.kill();
        worker.waitForFinished(2000);
    }
    return outputs;
}

} // namespace parvel
