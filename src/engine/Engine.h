#pragma once

#include "cloud/APIError.h"
#include "cloud/CloudEnvironment.h"
#include "cloud/ToolCatalogue.h"

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProcess;
class QTimer;

namespace parvel {

// A run that ended without a result because it was called off; nobody is told about it.
class EngineCancelled : public Failure {
public:
    EngineCancelled() : Failure(QStringLiteral("cancelled")) {}
};

// What the engine tells the error reporter about a failed run. The message is a failure code
// or a scrubbed text; it never holds a file's name or path.
struct EngineReport {
    QString slug;
    QString code;
    QString message;
    QString step;
    QString version;
    QStringList files;
};

// The tool engine: a small pool of worker processes (`parvel --engine-worker`), each running at
// most one job at a time. A worker that crashes or hangs fails its job and is started again.
class Engine : public QObject {
    Q_OBJECT
public:
    struct Command {
        QString program;
        QStringList arguments;
    };

    explicit Engine(QObject* parent = nullptr);
    ~Engine() override;

    // The one engine of the application, running this executable's worker mode.
    static Engine& shared();

    // How many workers a machine with `processors` cores gets.
    static int slotCountFor(int processors);

    // Settings read by start(); change them before.
    void setWorkerCommand(Command command) { m_command = std::move(command); }
    void setSlotCount(int count) { m_slotCountOverride = count; }
    // Every run ends by its time limit with the "timeout" failure, and its worker is replaced.
    // The limit is this base plus a minute for every 5 MB of input, because large scans take
    // long for good reason.
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }
    void setBaseURL(std::function<QUrl()> baseURL) { m_baseURL = std::move(baseURL); }
    void setReporter(std::function<void(const EngineReport&)> reporter)
    {
        m_reporter = std::move(reporter);
    }

    // Starts the workers once; later calls do nothing.
    void start();
    // Returns when the tool list has arrived, or at once when there are no workers.
    QCoro::Task<void> waitReady();

    // Runs a tool on `files` and answers the outputs' paths, all inside the job's folder
    // ("am-out-" and the id, in the temporary folder), which is the caller's to move or delete.
    // Throws APIError (failed, or tool with a failure code) or EngineCancelled.
    QCoro::Task<QStringList> run(Tool tool, QStringList files, OptionValues options, QString id,
                                 std::optional<QString> token,
                                 std::function<void(double)> progress);

    // Calls off job `id`: its run ends with EngineCancelled and its folder of outputs goes. A
    // worker busy with it is stopped and started again, so the work really ends.
    void cancel(const QString& id);

    const QSet<QString>& tools() const { return m_tools; }
    const QString& version() const { return m_version; }
    bool ready() const { return m_ready; }

    int slotCount() const { return static_cast<int>(m_slots.size()); }
    int busySlotCount() const;
    // The worker process running job `id`, 0 when the job runs nowhere (for tests and logs).
    qint64 workerProcessId(const QString& id) const;

signals:
    void toolsChanged();
    void versionChanged();
    void readyChanged();

private:
    struct Slot;
    struct Pending;
    struct Waiter;

    void startWorker(Slot& slot);
    void onWorkerOutput(Slot& slot);
    void onWorkerMessage(Slot& slot, const QJsonObject& message);
    void onWorkerEnded(Slot& slot);
    void markReady(QSet<QString> tools);
    void setVersion(const QString& version);
    QCoro::Task<Slot*> take();
    void release(Slot* slot);
    void wakeFirstWaiter();
    void finish(const QString& id, std::optional<QJsonValue> reply, std::exception_ptr error);
    void cleanUp(const QString& id);
    QStringList placeResult(const QJsonArray& reply, const QString& outDir);
    [[noreturn]] void rethrowFailure(std::exception_ptr error, const Tool& tool,
                                     const QStringList& files);
    [[noreturn]] void throwPageFailure(const Tool& tool, const QStringList& files,
                                       const QString& text);
    static void resumeLater(std::coroutine_handle<> handle);

    Command m_command;
    std::optional<int> m_slotCountOverride;
    std::chrono::milliseconds m_timeLimit{std::chrono::minutes(10)};
    std::function<QUrl()> m_baseURL = [] { return cloudEnvironment().baseURL(); };
    std::function<void(const EngineReport&)> m_reporter;

    QSet<QString> m_tools;
    QString m_version;
    bool m_ready = false;
    const Slot* m_toolListAsked = nullptr; // the worker asked for the tool list
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::deque<std::coroutine_handle<>> m_waiters;
    std::vector<std::coroutine_handle<>> m_readyWaiters;
    QHash<QString, std::shared_ptr<Pending>> m_pending;
    QHash<QString, Slot*> m_running;
    QHash<QString, std::function<void(double)>> m_progressCallbacks;
    QHash<QString, QTimer*> m_timers;
    // Jobs called off before a worker took them.
    QSet<QString> m_cancelled;
};

// Wires the engine into the application: its failures go to the anonymous error reports, with
// its version, which the reports read from it. Part of the start-up list.
void installToolEngine(Engine& engine = Engine::shared());

} // namespace parvel
