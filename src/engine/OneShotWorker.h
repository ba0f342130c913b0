#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace parvel {

// The worker program of the tool engine: $PARVEL_ENGINE when set, else the worker executable
// beside this one, else this executable in its worker mode when it is the program; else empty.
QString engineWorkerProgram();

// Runs one job in a worker process of its own and waits for it, for code on a worker thread
// that needs one small result without the engine's pool (which lives on the GUI thread).
// `options` are the tool's option values as the worker reads them. Answers the outputs' paths
// inside `outDir`; empty when the job failed or took longer than `timeoutMs`.
QStringList runToolOnce(const QString& slug, const QStringList& inputs, const QJsonObject& options,
                        const QString& outDir, int timeoutMs);

} // namespace parvel
