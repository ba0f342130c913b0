/*
 * Runs as a separate process that takes calls line by line from stdin and writes JSON messages
 * back. The start-up order matters: stdout is taken over first, then the ready message goes out,
 * then the read loop begins. Each run call is turned into a ToolJob and handed to the tool
 * registered under its slug. Progress, results and failures all leave through send, which writes
 * to the shared protocolOut.
 */
#include "engine/EngineWorker.h"

#include "engine/EngineProtocol.h"
#include "engine/ToolJob.h"
#include "pdf/Error.h"
#include "platform/OutsideJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <qpdf/QPDFExc.hh>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace parvel {

namespace {

// What the worker reports as its version; it changes when the tools' behaviour does.
constexpr char kWorkerVersion[] = "2";

// The protocol's own copy of stdout. Libraries print warnings to stdout now and then; those
// go to stderr instead, so that nothing but our messages reaches the engine.
FILE* protocolOut = stdout;

// Must run before the first message and before a library can print. Descriptor 1 is pointed at
// stderr only once the copy has a stream. If either step fails, protocolOut stays the ordinary
// stdout and messages still go out.
void takeOverStdout()
{
    const int copy = dup(STDOUT_FILENO);
    if (copy < 0)
        return;
    if (FILE* out = fdopen(copy, "w")) {
        protocolOut = out;
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
}

void send(const QJsonObject& message)
{
    // Compact JSON escapes line breaks inside strings, so the newline added here is the only one
    // and marks the end of the message.
    const QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    fwrite(line.constData(), 1, static_cast<size_t>(line.size()), protocolOut);
    // A stream to a pipe is normally buffered in full, so without the flush a short message would
    // sit here while the engine waits for it.
    fflush(protocolOut);
}

// Password and damage errors become fixed codes. Other kinds pass on their own message, which
// runJob scrubs before sending.
QString codeOf(const pdf::Error& error)
{
    switch (error.kind()) {
    case pdf::Error::Kind::NeedsPassword:
        return QStringLiteral("encrypted");
    case pdf::Error::Kind::WrongPassword:
        return QStringLiteral("wrongPassword");
    case pdf::Error::Kind::NotAPDF:
    case pdf::Error::Kind::Damaged:
        return QStringLiteral("corrupt");
    default:
        return error.message();
    }
}

void runJob(const QJsonObject& call)
{
    // Missing or mistyped fields read as empty values here. An empty outDir is turned down by the
    // check further down.
    const QJsonObject jobObject = call.value(QLatin1String("job")).toObject();
    ToolJob job;
    job.id = jobObject.value(QLatin1String("id")).toString();
    job.slug = jobObject.value(QLatin1String("slug")).toString();
    job.options = jobObject.value(QLatin1String("o")).toObject();
    for (const QJsonValue& input : call.value(QLatin1String("inputs")).toArray())
        job.inputs.append(input.toString());
    job.outDir = call.value(QLatin1String("outDir")).toString();
    // The progress callback captures this copy, so it doesn't depend on the job object.
    const QString id = job.id;
    job.progress = [id](int file, int files, double frac) {
        send({{QStringLiteral("kind"), QStringLiteral("progress")},
              {QStringLiteral("id"), id},
              {QStringLiteral("file"), file},
              {QStringLiteral("files"), files},
              {QStringLiteral("frac"), frac}});
    };

    // Every failure of a job goes through here, so no text leaves without being scrubbed of the
    // input names.
    const auto fail = [&](const QString& message) {
        send({{QStringLiteral("kind"), QStringLiteral("error")},
              {QStringLiteral("id"), id},
              {QStringLiteral("message"), scrubFailureText(message, job.inputs)}});
    };
    const auto& tools = engineTools();
    const auto tool = tools.find(job.slug);
    // The folder has to exist before the call, as it is not created here.
    if (tool == tools.end() || job.outDir.isEmpty() || !QDir(job.outDir).exists())
        return fail(QStringLiteral("generic"));
    // The tool runs to its end inside this call. The handlers turn its exceptions into error
    // messages, so that one failed job doesn't end the process and the next call can still be
    // served.
    try {
        const QJsonArray outputs = tool->second(job);
        send({{QStringLiteral("kind"), QStringLiteral("result")},
              {QStringLiteral("id"), id},
              {QStringLiteral("outputs"), outputs}});
    } catch (const ToolFailure& failure) {
        fail(failure.code());
    } catch (const pdf::Error& error) {
        fail(codeOf(error));
    } catch (const QPDFExc& error) {
        // A file that opened but whose page tree or objects turn out broken while a tool works
        // on it reads as damaged, like one that doesn't open at all.
        fail(error.getErrorCode() == qpdf_e_system ? QString::fromUtf8(error.what())
                                                   : QStringLiteral("corrupt"));
    } catch (const std::exception& error) {
        // Comes after the QPDFExc handler, which it would otherwise shadow, since that type
        // derives from std::exception.
        fail(QString::fromUtf8(error.what()));
    }
}

} // namespace

bool hasEngineWorkerFlag(int argc, char** argv)
{
    // Starts at 1 to skip the program name. The argument must match in full, at any position.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--engine-worker") == 0)
            return true;
    return false;
}

int runEngineWorker(int argc, char** argv)
{
    takeOverStdout();
    // Image writers are plug-ins, which want an application object to be found.
    QCoreApplication app(argc, argv);
    send({{QStringLiteral("kind"), QStringLiteral("ready")},
          {QStringLiteral("version"), QString::fromLatin1(kWorkerVersion)}});

    std::string line;
    // Blocks until a line arrives and ends when stdin closes. A call sent during a job waits in
    // the pipe until runJob returns.
    while (std::getline(std::cin, line)) {
        const QJsonDocument document = parseOutsideJsonDocument(QByteArray::fromStdString(line));
        // A line that isn't a JSON object is skipped without an answer, and so is a call with an
        // unknown name below.
        if (!document.isObject())
            continue;
        const QString call = document.object().value(QLatin1String("call")).toString();
        if (call == QLatin1String("tools")) {
            QJsonArray slugs;
            // These are the keys of the same table runJob searches, so a slug listed here is one
            // it can find.
            for (const auto& [slug, run] : engineTools())
                slugs.append(slug);
            send({{QStringLiteral("kind"), QStringLiteral("tools")},
                  {QStringLiteral("tools"), slugs}});
        } else if (call == QLatin1String("run")) {
            runJob(document.object());
        }
    }
    return 0;
}

} // namespace parvel
