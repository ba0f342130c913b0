#include "engine/Engine.h"

#include "cloud/ErrorReports.h"

#include "engine/EngineProtocol.h"
#include "engine/FailureText.h"
#include "engine/OneShotWorker.h"
#include "platform/AppPaths.h"
#include "platform/OutsideJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace parvel {

namespace {

// A failure the worker reported for its job, as its text.
struct WorkerFailure {
    QString text;
};

// Suspends the caller at the end of a list of waiting callers.
template <typename List> struct QueueUp {
    List& list;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { list.push_back(handle); }
    void await_resume() const noexcept {}
};

// A worker ends without an answer when it runs out of memory, but also when it crashes or is
// killed: the text doesn't claim to know which.
QString crashedText()
{
    return QCoreApplication::translate("Engine",
                                       "The tool stopped on this computer before it finished. Try "
                                       "again; with a large file, try a smaller one, or fewer "
                                       "files at once.");
}

} // namespace

struct Engine::Slot {
    QProcess* process = nullptr;
    bool busy = false;
    bool loaded = false;
    QByteArray buffer;
    // Starts in a row that ended before the worker said it was ready.
    int failedStarts = 0;
};

struct Engine::Pending {
    std::coroutine_handle<> handle;
    bool done = false;
    std::optional<QJsonValue> reply;
    std::exception_ptr error;
};

// Waits for the worker's reply to one job.
struct Engine::Waiter {
    std::shared_ptr<Pending> pending;
    bool await_ready() const noexcept { return pending->done; }
    void await_suspend(std::coroutine_handle<> handle) { pending->handle = handle; }
    // Never throws: exceptions are raised by ordinary functions, outside catch handlers of the
    // coroutine, which the compiler's coroutine support has mishandled.
    void await_resume() const noexcept {}
};

Engine::Engine(QObject* parent) : QObject(parent) {}

Engine::~Engine()
{
    for (const auto& slot : m_slots) {
        if (!slot->process)
            continue;
        slot->process->disconnect(this);
        slot->process->kill();
        slot->process->waitForFinished(2000);
    }
}

Engine& Engine::shared()
{
    static Engine* engine = [] {
        auto* e = new Engine(QCoreApplication::instance());
        // The worker executable beside this one is started directly; `parvel --engine-worker`
        // would only hand over to it.
        e->setWorkerCommand({engineWorkerProgram(), {QStringLiteral("--engine-worker")}});
        return e;
    }();
    return *engine;
}

int Engine::slotCountFor(int processors)
{
    if (processors > 15)
        return 4;
    if (processors < 8)
        return 2;
    return processors / 4;
}

void Engine::start()
{
    if (!m_slots.empty())
        return;
    QString program = m_command.program;
    if (!program.isEmpty() && !QFileInfo(program).isAbsolute())
        program = QStandardPaths::findExecutable(program);
    // Without a worker to run there is no engine: it stays empty and every run says so.
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        return;
    m_command.program = program;
    const int count = m_slotCountOverride.value_or(slotCountFor(QThread::idealThreadCount()));
    for (int i = 0; i < std::max(1, count); ++i) {
        m_slots.push_back(std::make_unique<Slot>());
        startWorker(*m_slots.back());
    }
}

void Engine::startWorker(Slot& slot)
{
    auto* process = new QProcess(this);
    slot.process = process;
    slot.loaded = false;
    slot.buffer.clear();
    process->setProgram(m_command.program);
    process->setArguments(m_command.arguments);
    process->setProcessEnvironment(workerEnvironment());
    // The worker's own warnings (MuPDF's, Tesseract's) go where ours go; stdout is the protocol.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, &slot, process] {
        if (slot.process == process)
            onWorkerOutput(slot);
    });
    connect(process, &QProcess::finished, this, [this, &slot, process] {
        if (slot.process == process)
            onWorkerEnded(slot);
    });
    connect(process, &QProcess::errorOccurred, this,
            [this, &slot, process](QProcess::ProcessError e) {
                if (e == QProcess::FailedToStart && slot.process == process)
                    onWorkerEnded(slot);
            });
    process->start();
}

void Engine::onWorkerOutput(Slot& slot)
{
    slot.buffer += slot.process->readAllStandardOutput();
    qsizetype newline;
    while ((newline = slot.buffer.indexOf('\n')) >= 0) {
        const QByteArray line = slot.buffer.left(newline);
        slot.buffer.remove(0, newline + 1);
        const QJsonDocument document = parseOutsideJsonDocument(line);
        if (document.isObject())
            onWorkerMessage(slot, document.object());
        if (!slot.process)
            return;
    }
}

void Engine::onWorkerMessage(Slot& slot, const QJsonObject& message)
{
    const QJsonValue kind = message.value(QLatin1String(engineProtocol::kKind));
    if (!kind.isString())
        return;
    const QString k = kind.toString();
    const QString id = message.value(QLatin1String("id")).toString();

    if (k == QLatin1String("ready")) {
        const QJsonValue version = message.value(QLatin1String("version"));
        setVersion(version.isString() ? version.toString() : QString());
        slot.loaded = true;
        slot.failedStarts = 0;
        wakeFirstWaiter();
        if (!m_ready && !m_toolListAsked && !m_slots.empty()) {
            // The first worker answers for all: they run the same executable.
            Slot& first = *m_slots.front();
            Slot& asked =
                first.process && first.process->state() != QProcess::NotRunning ? first : slot;
            m_toolListAsked = &asked;
            asked.process->write(QJsonDocument(QJsonObject{{QLatin1String(engineProtocol::kCall),
                                                            QStringLiteral("tools")}})
                                     .toJson(QJsonDocument::Compact) +
                                 '\n');
        }
    } else if (k == QLatin1String("tools")) {
        if (m_ready)
            return;
        QSet<QString> tools;
        const QJsonValue list = message.value(QLatin1String("tools"));
        bool allText = list.isArray();
        for (const QJsonValue& v : list.toArray()) {
            allText = allText && v.isString();
            tools.insert(v.toString());
        }
        markReady(allText ? tools : QSet<QString>());
    } else if (k == QLatin1String("progress")) {
        const auto callback = m_progressCallbacks.constFind(id);
        if (callback == m_progressCallbacks.cend() || !*callback)
            return;
        const QJsonValue filesValue = message.value(QLatin1String("files"));
        const double files =
            filesValue.isDouble() && filesValue.toDouble() >= 1 ? filesValue.toDouble() : 1;
        const double file = message.value(QLatin1String("file")).toDouble(0);
        const double frac = message.value(QLatin1String("frac")).toDouble(0);
        (*callback)((file + frac) / files);
    } else if (k == QLatin1String("result") || k == QLatin1String("error")) {
        // Only the worker the job went to may end it.
        if (m_running.value(id) != &slot)
            return;
        if (k == QLatin1String("result"))
            finish(id, message.value(QLatin1String("outputs")), nullptr);
        else
            finish(id, std::nullopt,
                   std::make_exception_ptr(
                       WorkerFailure{message.value(QLatin1String("message")).toString()}));
    }
}

void Engine::onWorkerEnded(Slot& slot)
{
    QProcess* ended = slot.process;
    const bool wasLoaded = slot.loaded;
    slot.process = nullptr;
    slot.loaded = false;
    slot.buffer.clear();
    if (ended)
        ended->deleteLater();
    // The tool list it was asked for will never come: the next worker to be ready is asked.
    if (m_toolListAsked == &slot && !m_ready)
        m_toolListAsked = nullptr;

    for (auto it = m_running.cbegin(); it != m_running.cend(); ++it) {
        if (it.value() == &slot && m_pending.contains(it.key())) {
            finish(
                it.key(), std::nullopt,
                std::make_exception_ptr(APIError::tool(QStringLiteral("crashed"), crashedText())));
            break;
        }
    }

    // A worker that keeps dying before it is ready is given up, so that callers are not kept
    // waiting on an engine that will never come.
    if (!wasLoaded && ++slot.failedStarts >= 3) {
        const bool anyAlive = std::any_of(m_slots.begin(), m_slots.end(),
                                          [](const auto& s) { return s->process != nullptr; });
        if (!anyAlive && !m_ready)
            markReady({});
        return;
    }
    QTimer::singleShot(wasLoaded ? 0 : 300, this, [this, &slot] {
        if (!slot.process)
            startWorker(slot);
    });
}

void Engine::markReady(QSet<QString> tools)
{
    if (tools != m_tools) {
        m_tools = std::move(tools);
        emit toolsChanged();
    }
    if (!m_ready) {
        m_ready = true;
        emit readyChanged();
    }
    const auto waiters = std::exchange(m_readyWaiters, {});
    for (const auto handle : waiters)
        resumeLater(handle);
}

void Engine::setVersion(const QString& version)
{
    if (version == m_version)
        return;
    m_version = version;
    emit versionChanged();
}

QCoro::Task<void> Engine::waitReady()
{
    if (m_ready || m_slots.empty())
        co_return;
    co_await QueueUp<std::vector<std::coroutine_handle<>>>{m_readyWaiters};
}

QCoro::Task<Engine::Slot*> Engine::take()
{
    for (;;) {
        for (const auto& slot : m_slots) {
            if (!slot->busy && slot->loaded) {
                slot->busy = true;
                co_return slot.get();
            }
        }
        co_await QueueUp<std::deque<std::coroutine_handle<>>>{m_waiters};
    }
}

void Engine::release(Slot* slot)
{
    slot->busy = false;
    wakeFirstWaiter();
}

void Engine::wakeFirstWaiter()
{
    if (m_waiters.empty())
        return;
    const auto handle = m_waiters.front();
    m_waiters.pop_front();
    resumeLater(handle);
}

void Engine::resumeLater(std::coroutine_handle<> handle)
{
    // Resuming from the event loop keeps the caller's code out of our signal handlers.
    QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
}

int Engine::busySlotCount() const
{
    return static_cast<int>(
        std::count_if(m_slots.begin(), m_slots.end(), [](const auto& s) { return s->busy; }));
}

qint64 Engine::workerProcessId(const QString& id) const
{
    const Slot* slot = m_running.value(id);
    return slot && slot->process ? slot->process->processId() : 0;
}

void Engine::finish(const QString& id, std::optional<QJsonValue> reply, std::exception_ptr error)
{
    const std::shared_ptr<Pending> pending = m_pending.take(id);
    // A job that already failed (a crash, the time limit) ignores a late answer.
    if (!pending)
        return;
    if (QTimer* timer = m_timers.take(id))
        timer->deleteLater();
    pending->done = true;
    pending->reply = std::move(reply);
    pending->error = error;
    if (pending->handle)
        resumeLater(pending->handle);
}

void Engine::cleanUp(const QString& id)
{
    m_progressCallbacks.remove(id);
    if (QTimer* timer = m_timers.take(id))
        timer->deleteLater();
    if (Slot* slot = m_running.take(id))
        release(slot);
}

// The arguments are taken by value: the caller's values may be gone when the run resumes.
QCoro::Task<QStringList> Engine::run(Tool tool, QStringList files, OptionValues options, QString id,
                                     std::optional<QString> token,
                                     std::function<void(double)> progress)
{
    start();
    co_await waitReady();
    if (!m_tools.contains(tool.slug))
        throw APIError::failed(tr("This tool can't run on this computer."));
    // The id names the job's folder; anything but a plain word could lead elsewhere.
    if (!isSafeJobId(id) || m_running.contains(id))
        throw APIError::failed(failureText(std::nullopt));

    Slot* slot = co_await take();
    if (m_cancelled.remove(id)) {
        release(slot);
        throw EngineCancelled();
    }
    m_running.insert(id, slot);
    // The results may hold what the inputs hold: they are made in this user's private folder,
    // never the shared one.
    QString outDir;
    try {
        outDir = AppPaths::privateTempDir() + QStringLiteral("/am-out-") + id;
    } catch (const std::exception&) {
    }
    if (outDir.isEmpty() || !QDir().mkpath(outDir)) {
        m_running.remove(id);
        release(slot);
        throw Failure(tr("The folder for the results couldn't be made."));
    }
    m_progressCallbacks.insert(id, std::move(progress));

    const QJsonObject job =
        engineJobObject(id, tool.slug, files, engineOptionValues(options, tool.options));
    QJsonArray inputs;
    for (const QString& file : files)
        inputs.append(QFileInfo(file).absoluteFilePath());
    const QJsonObject call{
        {QLatin1String(engineProtocol::kCall), QStringLiteral("run")},
        {QStringLiteral("job"), job},
        {QStringLiteral("base"), m_baseURL ? m_baseURL().toString() : QString()},
        {QStringLiteral("token"), token.value_or(QString())},
        {QStringLiteral("inputs"), inputs},
        {QStringLiteral("outDir"), outDir},
    };
    auto pending = std::make_shared<Pending>();
    m_pending.insert(id, pending);

    // A worker that takes too long is stopped; its job fails and the worker is replaced.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    m_timers.insert(id, timer);
    connect(timer, &QTimer::timeout, this, [this, id] {
        Slot* running = m_running.value(id);
        finish(id, std::nullopt,
               std::make_exception_ptr(APIError::tool(QStringLiteral("timeout"),
                                                      failureText(QStringLiteral("timeout")))));
        if (running && running->process) {
            // The slot takes no job until its new worker says it is ready.
            running->loaded = false;
            running->process->kill();
        }
    });
    qint64 inputBytes = 0;
    for (const QString& file : files)
        inputBytes += std::max<qint64>(0, QFileInfo(file).size());
    timer->start(m_timeLimit + std::chrono::minutes(inputBytes / (5 * 1024 * 1024)));
    if (slot->process)
        slot->process->write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
    else
        finish(id, std::nullopt,
               std::make_exception_ptr(APIError::tool(QStringLiteral("crashed"), crashedText())));

    // A named awaiter: this compiler destroys temporaries of a co_await expression twice.
    Waiter reply{pending};
    co_await reply;
    if (pending->error) {
        QDir(outDir).removeRecursively();
        cleanUp(id);
        rethrowFailure(pending->error, tool, files);
    }
    const QJsonValue& answer = *pending->reply;

    bool listOfObjects = answer.isArray();
    for (const QJsonValue& entry : answer.toArray())
        listOfObjects = listOfObjects && entry.isObject();
    if (!listOfObjects) {
        QDir(outDir).removeRecursively();
        cleanUp(id);
        throw APIError::failed(failureText(std::nullopt));
    }
    const QStringList outputs = placeResult(answer.toArray(), outDir);
    cleanUp(id);
    co_return outputs;
}

void Engine::cancel(const QString& id)
{
    if (!m_pending.contains(id)) {
        m_cancelled.insert(id); // still waiting for a worker
        return;
    }
    Slot* running = m_running.value(id);
    finish(id, std::nullopt, std::make_exception_ptr(EngineCancelled()));
    if (running && running->process) {
        // The slot takes no job until its new worker says it is ready.
        running->loaded = false;
        running->process->kill();
    }
}

void Engine::rethrowFailure(std::exception_ptr error, const Tool& tool, const QStringList& files)
{
    try {
        std::rethrow_exception(error);
    } catch (const WorkerFailure& failure) {
        throwPageFailure(tool, files, failure.text);
    } catch (const APIError& error) {
        // A worker that ended mid-run is a failure like any other the engine reports.
        if (error.code() == QLatin1String("crashed") && m_reporter)
            m_reporter(EngineReport{tool.slug, error.code(), error.code(),
                                    QStringLiteral("engine"), m_version, files});
        throw;
    }
}

void Engine::throwPageFailure(const Tool& tool, const QStringList& files, const QString& raw)
{
    QString text = raw;
    text.remove(QStringLiteral("Error: "));
    // Spaces and tabs only: a line break inside the text stays and makes it no code.
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t'))
        ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t'))
        --to;
    text = scrubFailureText(text.mid(from, to - from), files);

    if (text == QLatin1String("cancelled") || text.contains(QLatin1String("navigat")))
        throw EngineCancelled();

    static const QRegularExpression codePattern(QStringLiteral("^[a-zA-Z]{2,30}$"));
    const QString code = codePattern.match(text).hasMatch() ? text : QStringLiteral("generic");
    if (m_reporter)
        m_reporter(EngineReport{tool.slug, text, text, QStringLiteral("engine"), m_version, files});
    const bool takesPassword =
        std::any_of(tool.options.begin(), tool.options.end(),
                    [](const ToolOption& option) { return option.type == QLatin1String("password"); });
    throw APIError::tool(code, failureText(text, takesPassword));
}

QStringList Engine::placeResult(const QJsonArray& reply, const QString& outDir)
{
    const QDir dir(outDir);
    QStringList placed;
    for (qsizetype i = 0; i < reply.size(); ++i) {
        const QString fallback = QStringLiteral("result-") + QString::number(i + 1);
        const QJsonValue name = reply[i].toObject().value(QLatin1String("name"));
        const QString wanted =
            safeOutputName(name.isString() ? name.toString() : fallback, fallback);
        const QString source = dir.filePath(QString::number(i));

        // Two outputs of one name must not land on each other: the later gets " 2", " 3"...
        QString target = dir.filePath(wanted);
        const QFileInfo info(wanted);
        const QString stem = info.completeBaseName().isEmpty() ? wanted : info.completeBaseName();
        const QString suffix = info.completeBaseName().isEmpty() || info.suffix().isEmpty()
                                   ? QString()
                                   : QStringLiteral(".") + info.suffix();
        for (int n = 2; target != source && (QFileInfo::exists(target) || placed.contains(target));
             ++n)
            target = dir.filePath(
                safeOutputName(stem + QStringLiteral(" ") + QString::number(n) + suffix, fallback));
        if (target != source)
            QFile::rename(source, target); // a failed move leaves the numbered file; listed anyway
        placed.append(target);
    }
    return placed;
}

void installToolEngine(Engine& engine)
{
    engine.setReporter([](const EngineReport& report) {
        QList<QUrl> files;
        for (const QString& file : report.files)
            files << QUrl::fromLocalFile(file);
        reportError(report.slug, report.code, report.message, report.step, files);
    });
    CloudEnvironment environment = cloudEnvironment();
    environment.engineVersion = [engine = QPointer<Engine>(&engine)] {
        return engine ? engine->version() : QString();
    };
    setCloudEnvironment(std::move(environment));
}

} // namespace parvel
