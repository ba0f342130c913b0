#pragma once

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace parvel {

// The worker program of the tool engine: $PARVEL_ENGINE when set, else the worker executable
// beside this one, else this executable in its worker mode when it is the program; else empty.
QString engineWorkerProgram();

// The environment a worker runs in: this process's, with the temporary folder set to this
// user's private one, so that the tools' scratch files (and those of the libraries they call)
// never land in the shared folder, and what a killed worker left is swept with the rest.
QProcessEnvironment workerEnvironment();

// Runs one job in a worker process of its own and waits for it, for code on a worker thread
// that needs one small result without the engine's pool (which lives on the GUI thread).
// `options` are the tool's option values as the worker reads them. Answers the outputs' paths
// inside `outDir`; empty when the job failed or took longer than `timeoutMs`.
QStringList runToolOnce(const QString& slug, const QStringList& inputs, const QJsonObject& options,
                        const QString& outDir, int timeoutMs);

} // namespace parvel
