#pragma once

#include "cloud/ToolCatalogue.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace parvel {

class Settings;

// Runs tools of the catalogue over input files: on this computer in the tool engine, or as a
// job of the cloud service, and places the outputs next to the first input. Keeps this process's
// jobs, newest first, and never forgets one. Lives on the main thread.
class Runner : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { uploading, working, done, failed };
        Kind kind = Kind::uploading;
        double fraction = 0; // uploading, working
        QStringList outputs; // done: where the outputs were placed
        QString message;     // failed: what the person reads

        static State uploading(double fraction) { return {Kind::uploading, fraction, {}, {}}; }
        static State working(double fraction) { return {Kind::working, fraction, {}, {}}; }
        static State done(QStringList outputs) { return {Kind::done, 0, std::move(outputs), {}}; }
        static State failed(QString message) { return {Kind::failed, 0, {}, std::move(message)}; }

        bool finished() const { return kind == Kind::done || kind == Kind::failed; }
        bool operator==(const State&) const = default;
    };

    struct Job {
        QUuid id;
        Tool tool;
        QStringList inputs;
        QDateTime started;
        State state;
        std::optional<QString> serverId;
        bool onServer = false; // handed to the service after the engine failed
        int kept = 0;          // compressed outputs thrown away for not being smaller enough
        std::optional<qint64> estimate;
        std::optional<QString> title;
    };

    // Whether the person lets a file go to the server, and whether to remember that.
    struct ServerConsent {
        bool allow = false;
        bool remember = false;
    };

    // What a run needs from around it. The defaults use the shared tool engine, the cloud
    // service, real time and the desktop; tests put in their own.
    struct Places {
        std::function<QCoro::Task<void>()> waitReady;
        std::function<QSet<QString>()> engineTools;
        std::function<QCoro::Task<QStringList>(Tool, QStringList, OptionValues, QString,
                                               std::optional<QString>, std::function<void(double)>)>
            runInEngine;
        // Calls off the engine's run of a job, by the job id the run was given.
        std::function<void(QString)> cancelInEngine;
        // Waits the given time.
        std::function<QCoro::Task<void>(std::chrono::nanoseconds)> pause;
        std::function<std::chrono::steady_clock::time_point()> now;
        // Asks the person before a file that was to stay here goes to the server. Without it,
        // nothing is uploaded after a failed run here.
        std::function<QCoro::Task<ServerConsent>(const Job&)> askServerConsent;
        std::function<bool()> appActive;
        // Shows how many jobs finished while Parvel was in the background.
        std::function<void(int)> showFinishedCount;
        std::function<QString()> downloadsFolder;

        static Places standard();
    };

    explicit Runner(Settings& settings, Places places = Places::standard(),
                    QObject* parent = nullptr);

    const std::vector<Job>& jobs() const { return m_jobs; }
    const Job* job(const QUuid& id) const;

    // Makes a job, puts it first in jobs() and runs it. The token stays the same for the whole
    // run.
    void start(const Tool& tool, const QStringList& inputs, const OptionValues& options,
               const std::optional<QString>& token, const std::optional<QString>& title = {});

    // The one way a job changes after its start. The history is saved when the job finishes.
    void update(const QUuid& id, const std::function<void(Job&)>& change);

    // Ends a running job at once as "Cancelled.": its run here is stopped, a server job is no
    // longer followed, and nothing it made is kept. A finished job stays as it ended.
    void cancel(const QUuid& id);

    // A finished job's output `from` was kept as `to` (saved elsewhere, or placed beside the
    // document): the job and the history name the kept file from now on.
    void outputSaved(const QString& from, const QString& to);

    // The stored history, newest first: this run's finished jobs, then those of earlier runs.
    QByteArray history() const;

    // How long a server job may take, polls included, before it ends as "timeout".
    static constexpr std::chrono::minutes kServerTimeLimit{30};

signals:
    void jobsChanged();

private:
    QCoro::Task<void> runJob(QUuid id, Tool tool, QStringList inputs, OptionValues options,
                             std::optional<QString> token);
    QCoro::Task<void> execute(QUuid id, Tool tool, QStringList inputs, OptionValues options,
                              std::optional<QString> token);
    QCoro::Task<void> runOnServer(QUuid id, Tool tool, QStringList inputs, OptionValues options,
                                  std::optional<QString> token);
    QCoro::Task<bool> serverAllowed(QUuid id);
    void finishHere(const QUuid& id, const Tool& tool, const QStringList& inputs,
                    const QStringList& outputs);
    // A progress report; one that arrives after its job ended changes nothing.
    void report(const QUuid& id, State state);
    void signalDone();
    void saveHistory();
    // Throws the cancellation when the person called the job off meanwhile, or when the runner
    // itself went while the job's run was awaited: a job's coroutines outlive no runner.
    static void stopIfCancelled(const QPointer<Runner>& self, const QUuid& id);

    Settings& m_settings;
    Places m_places;
    std::vector<Job> m_jobs;
    int m_finishedUnseen = 0;
    QSet<QUuid> m_cancelled;
    // The records of earlier runs of the program, read once at start.
    QByteArray m_earlierHistory;
};

// The failure codes of a run here after which the job may go to the server.
const QStringList& serverFallbackCodes();

// The outputs worth keeping: a compress tool's output that isn't at least 2 % smaller than its
// input is dropped. Gives the kept outputs and how many were dropped.
std::pair<QStringList, int> keepSmallerOutputs(const Tool& tool, const QStringList& inputs,
                                               const QStringList& outputs);

// Moves `file` into the folder of `near` (the Downloads folder without one, or when that folder
// can't be written) under `name`, cleaned, numbered " 2", " 3"… when the name is taken. Never
// replaces a file. Gives the new path; a failed move throws and leaves the file where it was.
QString placeOutput(const QString& file, const QString& name, const std::optional<QString>& near,
                    const QString& downloadsFolder);

// How a path is kept in the history: "~/" for the home folder, else the whole path.
QString historyPathText(const QString& path, const QString& home);

// The history record of one finished job, as stored under "recentRuns", followed by the
// records of earlier runs (a JSON array) up to 40 in all.
QByteArray historyJSON(const std::vector<Runner::Job>& jobs, const QString& home,
                       const QByteArray& earlier = {});

// One stored run of a tool, read back from the history.
struct RunRecord {
    QString slug;
    QStringList inputs;
    QStringList outputs; // as stored: "~/" stands for the home folder
    std::optional<QString> error;
    QDateTime started;
    std::optional<QString> title;
};
// The history as records, newest first; entries that aren't records are skipped.
std::vector<RunRecord> readHistory(const QByteArray& json);
// A stored path as a path of this computer.
QString historyPath(const QString& text, const QString& home);

} // namespace parvel
