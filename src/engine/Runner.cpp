/*
 * Runs tool jobs from start to final state and keeps their list and saved history. start puts a
 * job in the list and launches runJob, which turns whatever execute throws into a failed state.
 * execute uses the engine when it offers the tool, and otherwise, or after certain engine
 * failures, goes on to runOnServer; both ways move the results into place before the job is marked
 * done. The coroutines can outlive the Runner or be cancelled while they wait, so after a
 * suspension they check a QPointer and m_cancelled before they touch members.
 */
#include "engine/Runner.h"

#include "cloud/APIClient.h"
#include "cloud/CloudJobs.h"
#include "cloud/JsonReader.h"
#include "engine/Engine.h"
#include "engine/EngineProtocol.h"
#include "engine/FailureText.h"
#include "engine/LauncherEntry.h"
#include "platform/FileNames.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStandardPaths>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Runner", text);
}

// The limit covers this session's runs and those of earlier sessions together.
constexpr int kHistoryLength = 40;
// The person's remembered answer to "may this file go to the server?"; absent means ask.
const QString kServerConsentKey = QStringLiteral("allowServerRuns");

// The wait between polls grows by half each time until it reaches the longest: 0.7 s, 1.05 s,
// 1.575 s, about 2.36 s, then 3 s from there on.
constexpr std::chrono::nanoseconds kFirstPoll{700'000'000};
constexpr std::chrono::nanoseconds kLongestPoll{3'000'000'000};

// Seconds between 1970-01-01 and 2001-01-01, the epoch of the history's time stamps.
constexpr double kHistoryEpoch = 978307200.0;

// Deletes the whole folder that holds the first output, with everything in it. It must only be
// given paths inside a job's own work folder, never the paths where outputs were placed.
void removeWorkFolder(const QStringList& outputs)
{
    if (!outputs.isEmpty())
        QDir(QFileInfo(outputs.first()).absolutePath()).removeRecursively();
}

// Moves `from` to `to` unless something is already there: an atomic rename on one file
// system, an exclusive copy across two. False with errno EEXIST when `to` is taken.
bool moveWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    // These three mean that the rename can't be done this way: two file systems, a file system
    // without the no-replace flag, or a kernel without the call. Any other error, EEXIST among
    // them, goes back to the caller in errno.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS)
        return false;
    // O_EXCL makes the test for an existing file and the creation one step, so a file that appears
    // at the last moment is not overwritten.
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
        return false;
    QFile in(from);
    QFile copy;
    bool copied = in.open(QIODevice::ReadOnly) &&
                  copy.open(out, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    // An empty chunk means either the end of the file or a read error; in.error() tells them apart
    // after the loop.
    while (copied) {
        const QByteArray chunk = in.read(4 * 1024 * 1024);
        if (chunk.isEmpty())
            break;
        copied = copy.write(chunk) == chunk.size();
    }
    copied = copied && in.error() == QFileDevice::NoError && copy.flush();
    // Closing the files may change errno, so the cause of a failure is put aside first.
    const int saved = errno;
    // If either open failed, `copy` never took over the descriptor and it has to be closed by
    // hand; otherwise AutoCloseHandle closes it.
    if (!copy.isOpen())
        ::close(out);
    copy.close();
    // A partial copy is taken away again and the source is left alone, so a failure loses nothing.
    // EIO stands in when no error number was set, because placeOutput puts errno in its message.
    if (!copied) {
        ::unlink(target.constData());
        errno = saved ? saved : EIO;
        return false;
    }
    QFile::remove(from);
    return true;
}

} // namespace

// The codes of engine failures after which execute may go on to the server. A tool failure with
// any other code ends the job.
const QStringList& serverFallbackCodes()
{
    static const QStringList codes{QStringLiteral("browser"), QStringLiteral("crashed"),
                                   QStringLiteral("engine"),  QStringLiteral("videoCodec"),
                                   QStringLiteral("audio"),   QStringLiteral("generic")};
    return codes;
}

std::pair<QStringList, int> keepSmallerOutputs(const Tool& tool, const QStringList& inputs,
                                               const QStringList& outputs)
{
    // Inputs and outputs are paired by position, which only makes sense when there are as many of
    // one as of the other.
    if (!tool.slug.startsWith(QLatin1String("compress")) || outputs.size() != inputs.size())
        return {outputs, 0};
    QStringList kept;
    int dropped = 0;
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        const QFileInfo input(inputs[i]), output(outputs[i]);
        const qint64 in = input.exists() ? input.size() : 0;
        const qint64 out = output.exists() ? output.size() : 0;
        // An output has to be more than 2% smaller to be kept: for an input of 1000 bytes, 980 is
        // dropped (98000 >= 98000) and 979 is kept. A missing or empty file on either side counts
        // as 0, and its output is kept.
        if (in > 0 && out > 0 && out * 100 >= in * 98)
            ++dropped;
        else
            kept.append(outputs[i]);
    }
    return {kept, dropped};
}

// Moves a finished file beside `near`, or to the downloads folder when there is no such place or
// it can't be written to, and returns the path it got. A name that is taken gets a number; nothing
// is replaced.
QString placeOutput(const QString& file, const QString& name, const std::optional<QString>& near,
                    const QString& downloadsFolder)
{
    QString folder = near ? QFileInfo(*near).absolutePath() : downloadsFolder;
    if (!QFileInfo(folder).isDir() || !QFileInfo(folder).isWritable())
        folder = downloadsFolder;
    QDir().mkpath(folder);

    // A name from the service could hold a path, control characters or nothing at all.
    QString clean = name;
    clean.replace(u'/', u'-').replace(u':', u'-');
    clean = safeOutputName(clean, QFileInfo(file).fileName());
    const QFileInfo parts(clean);
    // Only the last suffix counts as the extension, and the number goes before it: "report.pdf"
    // becomes "report 2.pdf", and "a.tar.gz" becomes "a.tar 2.gz".
    const QString extension = parts.suffix();
    const QString base = extension.isEmpty() ? clean : clean.chopped(extension.size() + 1);

    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? clean
                                         : base + u' ' + QString::number(n) +
                                               (extension.isEmpty() ? QString() : u'.' + extension);
        const QString target = QDir(folder).filePath(candidate);
        // The move itself finds out whether the name is free. A separate test beforehand would
        // leave a gap in which another program could take the name.
        if (moveWithoutReplacing(file, target)) {
            // Made in a private work folder; in its place it is an ordinary new file.
            takeDocumentMode(target);
            return target;
        }
        // Only a taken name is worth another try. errno still comes from the move, so no call that
        // could change it may be put in between.
        if (errno != EEXIST || n > 10000)
            throw Failure(
                tr("“%1” couldn't be moved to %2 (%3). It is still at %4.")
                    .arg(candidate, folder, QString::fromLocal8Bit(std::strerror(errno)), file));
    }
}

QString historyPathText(const QString& path, const QString& home)
{
    // The slash at the end keeps a neighbouring folder out: with home "/home/me", "/home/me/a.pdf"
    // becomes "~/a.pdf" but "/home/me2/a.pdf" stays whole. An empty home would give the prefix "/"
    // and match every absolute path, hence the test below.
    const QString prefix = home.endsWith(u'/') ? home : home + u'/';
    if (home.isEmpty() || !path.startsWith(prefix))
        return path;
    return QStringLiteral("~/") + path.mid(prefix.size());
}

// Builds the saved list from the finished jobs, in the order of `jobs`, followed by the records in
// `earlier` until the limit is reached. Jobs still running are left out and come in with the save
// made when they finish.
QByteArray historyJSON(const std::vector<Runner::Job>& jobs, const QString& home,
                       const QByteArray& earlier)
{
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const Runner::Job& job : jobs) {
        if (!job.state.finished())
            continue;
        if (records.size() == kHistoryLength)
            break;
        nlohmann::ordered_json record;
        record["slug"] = job.tool.slug.toStdString();
        record["inputs"] = nlohmann::ordered_json::array();
        for (const QString& input : job.inputs)
            record["inputs"].push_back(historyPathText(input, home).toStdString());
        record["outputs"] = nlohmann::ordered_json::array();
        for (const QString& output : job.state.outputs)
            record["outputs"].push_back(historyPathText(output, home).toStdString());
        if (job.state.kind == Runner::State::Kind::failed)
            record["error"] = job.state.message.toStdString();
        // Seconds with a fraction, counted from 2001: 978307201500 ms since 1970 is stored as 1.5.
        record["started"] = double(job.started.toMSecsSinceEpoch()) / 1000.0 - kHistoryEpoch;
        record["kept"] = job.kept;
        if (job.title)
            record["title"] = job.title->toStdString();
        records.push_back(std::move(record));
    }
    // The runs of earlier sessions follow, so that the history survives a restart.
    const nlohmann::ordered_json before =
        nlohmann::ordered_json::parse(earlier.begin(), earlier.end(), nullptr, false);
    // Parsing is told not to throw, so empty or damaged text gives a value that is no array and
    // counts as no history. Good records are copied whole, including keys that this code doesn't
    // know.
    if (before.is_array())
        for (const auto& record : before) {
            if (records.size() == kHistoryLength)
                break;
            if (record.is_object())
                records.push_back(record);
        }
    return QByteArray::fromStdString(records.dump());
}

// Reads what historyJSON wrote and puts up with gaps. Text that can't be parsed gives no records,
// an entry without a text slug is skipped, and a missing list becomes an empty one.
std::vector<RunRecord> readHistory(const QByteArray& json)
{
    std::vector<RunRecord> records;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const auto texts = [](const QJsonValue& value) {
        QStringList list;
        for (const QJsonValue& entry : value.toArray())
            if (entry.isString())
                list << entry.toString();
        return list;
    };
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        if (!object.value(QLatin1String("slug")).isString())
            continue;
        RunRecord record;
        record.slug = object.value(QLatin1String("slug")).toString();
        record.inputs = texts(object.value(QLatin1String("inputs")));
        record.outputs = texts(object.value(QLatin1String("outputs")));
        if (object.value(QLatin1String("error")).isString())
            record.error = object.value(QLatin1String("error")).toString();
        if (object.value(QLatin1String("title")).isString())
            record.title = object.value(QLatin1String("title")).toString();
        const double started = object.value(QLatin1String("started")).toDouble();
        // The reverse of the sum in historyJSON. Rounding matters because the fraction of a second
        // is rarely exact in a double, and cutting it off could lose a millisecond. A missing time
        // reads as 0, the start of 2001.
        record.started = QDateTime::fromMSecsSinceEpoch(
            qint64(std::llround((started + kHistoryEpoch) * 1000.0)), QTimeZone::utc());
        records.push_back(std::move(record));
    }
    return records;
}

// Undoes historyPathText with the home folder of today, so the stored paths still work if that
// folder has moved. Paths without "~/" come back unchanged.
QString historyPath(const QString& text, const QString& home)
{
    if (!text.startsWith(QLatin1String("~/")))
        return text;
    return (home.endsWith(u'/') ? home : home + u'/') + text.mid(2);
}

// Connects the runner to the real engine, clock, launcher and folders. The runner calls now, pause
// and downloadsFolder without a test, so any other set of places has to fill them in.
// askServerConsent isn't set here, and while it is empty serverAllowed gives no consent unless an
// answer was remembered.
Runner::Places Runner::Places::standard()
{
    Places places;
    places.waitReady = [] { return Engine::shared().waitReady(); };
    places.engineTools = [] { return Engine::shared().tools(); };
    places.runInEngine = [](Tool tool, QStringList files, OptionValues options, QString id,
                            std::optional<QString> token, std::function<void(double)> progress) {
        return Engine::shared().run(std::move(tool), std::move(files), std::move(options),
                                    std::move(id), std::move(token), std::move(progress));
    };
    places.cancelInEngine = [](QString id) { Engine::shared().cancel(id); };
    // This lambda is a coroutine and must not capture anything: captures live in the lambda
    // object, which can go while the pause is running. The parameter and the timer live in the
    // coroutine's own frame.
    places.pause = [](std::chrono::nanoseconds delay) -> QCoro::Task<void> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
        co_await timer;
    };
    places.now = [] { return std::chrono::steady_clock::now(); };
    places.appActive = [] {
        // Without a GUI application there is no window that could be active, so the answer is no.
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
               QGuiApplication::applicationState() == Qt::ApplicationActive;
    };
    places.showFinishedCount = [](int count) { showLauncherCount(count); };
    places.downloadsFolder = [] {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        return folder.isEmpty() ? QDir::homePath() : folder;
    };
    return places;
}

// The earlier history is read once, before this session saves anything. Each save puts the current
// jobs in front of this unchanged copy; reading the setting again at that point would list the
// session's own jobs twice.
Runner::Runner(Settings& settings, Places places, QObject* parent)
    : QObject(parent), m_settings(settings), m_places(std::move(places)),
      m_earlierHistory(settingData(settings, SettingKeys::recentRuns))
{
}

// The pointer leads into m_jobs and is good only until the list changes, so it must not be held
// across a co_await.
const Runner::Job* Runner::job(const QUuid& id) const
{
    for (const Job& job : m_jobs)
        if (job.id == id)
            return &job;
    return nullptr;
}

void Runner::start(const Tool& tool, const QStringList& inputs, const OptionValues& options,
                   const std::optional<QString>& token, const std::optional<QString>& title)
{
    Job job;
    job.id = QUuid::createUuid();
    job.tool = tool;
    job.inputs = inputs;
    job.started = QDateTime::currentDateTimeUtc();
    job.state = State::uploading(0);
    job.title = title;
    const QUuid id = job.id;
    // The newest job stands first, which is also the order of the history. It has to be in the
    // list before runJob is called, because the coroutine runs at once up to its first wait and
    // looks the job up by its id.
    m_jobs.insert(m_jobs.begin(), std::move(job));
    emit jobsChanged();
    // Nothing holds the task: it runs until the job has its final state.
    runJob(id, tool, inputs, defaultOptionValues(tool, options), token);
}

// Applies a change to one job and announces it; an id that isn't in the list does nothing. The
// history is saved only on the step from running to finished, so progress reports don't write the
// settings.
void Runner::update(const QUuid& id, const std::function<void(Job&)>& change)
{
    for (Job& job : m_jobs) {
        if (job.id != id)
            continue;
        const bool wasRunning = !job.state.finished();
        change(job);
        emit jobsChanged();
        if (wasRunning && job.state.finished())
            saveHistory();
        return;
    }
}

// Progress can arrive after the job was cancelled or has ended. Such late reports are dropped, or
// they would set a finished job running again.
void Runner::report(const QUuid& id, State state)
{
    const Job* current = job(id);
    if (!current || current->state.finished())
        return;
    update(id, [&state](Job& job) { job.state = std::move(state); });
}

// Follows an output that now lies at another path, so that the list and the saved history point to
// it. The path must match the stored one exactly, and each finished job that names it is changed.
void Runner::outputSaved(const QString& from, const QString& to)
{
    bool changed = false;
    for (Job& job : m_jobs) {
        if (job.state.kind != State::Kind::done)
            continue;
        for (QString& output : job.state.outputs)
            if (output == from) {
                output = to;
                changed = true;
            }
    }
    if (!changed)
        return;
    emit jobsChanged();
    saveHistory();
}

QByteArray Runner::history() const
{
    return historyJSON(m_jobs, QDir::homePath(), m_earlierHistory);
}

void Runner::saveHistory()
{
    setSetting(m_settings, SettingKeys::recentRuns, history());
}

void Runner::cancel(const QUuid& id)
{
    const Job* current = job(id);
    if (!current || current->state.finished())
        return;
    // The id is noted before the engine is told, so that the coroutine finds it whenever it
    // resumes. The job shows as cancelled at once, without waiting for the engine, and runJob
    // later leaves that state alone.
    m_cancelled.insert(id);
    if (m_places.cancelInEngine)
        m_places.cancelInEngine(id.toString(QUuid::WithoutBraces));
    update(id, [](Job& job) { job.state = State::failed(tr("Cancelled.")); });
}

// Ends a coroutine by exception when its job was cancelled or its runner is gone. It gets the
// runner as a QPointer and must come after a wait and before the next use of a member.
void Runner::stopIfCancelled(const QPointer<Runner>& self, const QUuid& id)
{
    if (!self || self->m_cancelled.contains(id))
        throw EngineCancelled();
}

// Raises the count on the launcher for a job that finished while the application wasn't in front.
// Without an appActive function it counts as not in front.
void Runner::signalDone()
{
    if (m_places.appActive && m_places.appActive())
        return;
    ++m_finishedUnseen;
    if (m_places.showFinishedCount)
        m_places.showFinishedCount(m_finishedUnseen);
}

// The parameters are taken by value because start returns while the job still runs; references to
// its arguments would then lead nowhere.
QCoro::Task<void> Runner::runJob(QUuid id, Tool tool, QStringList inputs, OptionValues options,
                                 std::optional<QString> token)
{
    const QPointer<Runner> self(this);
    State end;
    try {
        // When this returns normally, the job's final state has already been set further down, so
        // only failures are handled after it.
        co_await execute(id, std::move(tool), std::move(inputs), std::move(options),
                         std::move(token));
        co_return;
    } catch (const APIError& error) {
        end = State::failed(apiErrorMessage(error));
    } catch (const EngineCancelled&) {
        end = State::failed(tr("Cancelled."));
    } catch (const std::exception& error) {
        end = State::failed(describe(error));
    }
    // Called off by the person, the job already ended as "Cancelled."; a runner that went while
    // the job ran (with the settings it wrote to, or the program) has nobody left to tell.
    if (!self || m_cancelled.contains(id))
        co_return;
    update(id, [&end](Job& job) { job.state = end; });
}

QCoro::Task<void> Runner::execute(QUuid id, Tool tool, QStringList inputs, OptionValues options,
                                  std::optional<QString> token)
{
    const QPointer<Runner> self(this);
    // Tools in these two modes don't wait for the engine to get ready.
    if (tool.mode != QLatin1String("server") && tool.mode != QLatin1String("ai") &&
        m_places.waitReady)
        co_await m_places.waitReady();
    stopIfCancelled(self, id);
    // This build has no on-device video tools: a tool runs in the engine or on the server.
    if (!m_places.engineTools || !m_places.engineTools().contains(tool.slug)) {
        co_await runOnServer(id, std::move(tool), std::move(inputs), std::move(options),
                             std::move(token));
        co_return;
    }

    update(id, [](Job& job) { job.state = State::working(0); });
    // The failure is carried out of the handler because co_await isn't allowed inside a catch
    // block, and both the question for consent and the server run have to wait.
    std::optional<APIError> engineFailure;
    QStringList outputs;
    try {
        // Reports come from the engine's own callbacks; each is handed on separately.
        std::function<void(double)> progress = [self, id](double fraction) {
            // The report is put off to the event loop, with the runner as its context: if the
            // runner goes first, the call is dropped.
            QTimer::singleShot(0, self, [self, id, fraction] {
                if (self)
                    self->report(id, State::working(fraction));
            });
        };
        // This has to be the same text that cancel makes from the id, or the engine couldn't tell
        // which run to stop.
        const QString jobId = id.toString(QUuid::WithoutBraces);
        // Named, not temporary: this compiler destroys temporaries of a co_await expression twice.
        auto run = m_places.runInEngine(tool, inputs, options, jobId, token, std::move(progress));
        outputs = co_await std::move(run);
    } catch (const APIError& error) {
        // Only a tool failure with one of the listed codes leads on to the server; everything else
        // goes up to runJob and ends the job.
        if (error.kind() != APIError::Kind::tool || !serverFallbackCodes().contains(error.code()))
            throw;
        engineFailure = error;
    }
    if (!engineFailure) {
        if (!self) {
            removeWorkFolder(outputs); // nobody is left to place them
            co_return;
        }
        finishHere(id, tool, inputs, outputs);
        co_return;
    }
    // The server run needs a signed-in person. The new error keeps the engine's code and message
    // and adds what can be done about it.
    if (!token)
        throw APIError::tool(engineFailure->code(),
                             apiErrorMessage(*engineFailure) + u' ' +
                                 tr("Sign in to run it on our server instead."));
    // The files were meant to stay on this computer: they go to the server only with consent.
    if (!co_await serverAllowed(id))
        throw APIError::tool(engineFailure->code(),
                             apiErrorMessage(*engineFailure) + u' ' +
                                 tr("Your files stayed on this computer: nothing was sent to our "
                                    "server."));
    // The question may have stood open for a long time, and the job could have been cancelled
    // meanwhile.
    stopIfCancelled(self, id);
    update(id, [](Job& job) {
        job.state = State::uploading(0);
        job.onServer = true;
    });
    co_await runOnServer(id, std::move(tool), std::move(inputs), std::move(options),
                         std::move(token));
}

// A remembered answer, yes or no, is used without asking. Otherwise the person is asked, and the
// answer is stored only if they wished so. Where nobody can be asked, or the runner goes during
// the question, the answer is no.
QCoro::Task<bool> Runner::serverAllowed(QUuid id)
{
    if (m_settings.contains(kServerConsentKey))
        co_return m_settings.boolValue(kServerConsentKey);
    const Job* current = job(id);
    if (!current || !m_places.askServerConsent)
        co_return false;
    // A copy, because the list can change or go away while the question is open.
    const Job asked = *current;
    const QPointer<Runner> self(this);
    const ServerConsent answer = co_await m_places.askServerConsent(asked);
    if (!self)
        co_return false;
    if (answer.remember)
        m_settings.setValue(kServerConsentKey, answer.allow);
    co_return answer.allow;
}

// Places the results of an engine run. The files are moved before the job is marked done, so its
// state holds their final paths, and the work folder goes last, taking with it the outputs that
// weren't worth keeping. If all were dropped, the job is done with no outputs and `kept` holds
// their number.
void Runner::finishHere(const QUuid& id, const Tool& tool, const QStringList& inputs,
                        const QStringList& outputs)
{
    // Called off while the run was ending: nothing it made is kept.
    if (m_cancelled.contains(id)) {
        removeWorkFolder(outputs);
        return;
    }
    const auto [kept, dropped] = keepSmallerOutputs(tool, inputs, outputs);
    const std::optional<QString> near =
        inputs.isEmpty() ? std::nullopt : std::optional<QString>(inputs.first());
    QStringList placed;
    // A failed move leaves that output, and the ones after it, in the work folder; the failure
    // says where.
    for (const QString& output : kept)
        placed.append(
            placeOutput(output, QFileInfo(output).fileName(), near, m_places.downloadsFolder()));
    update(id, [&, dropped = dropped](Job& job) {
        job.kept = dropped;
        job.state = State::done(placed);
    });
    signalDone();
    removeWorkFolder(outputs);
}

// Submits the job, polls until it leaves the queue and has run, downloads the results and places
// them like those of the engine. A failure at any step is thrown to runJob.
QCoro::Task<void> Runner::runOnServer(QUuid id, Tool tool, QStringList inputs, OptionValues options,
                                      std::optional<QString> token)
{
    QPointer<Runner> self(this);
    std::function<void(double)> progress = [self, id](double fraction) {
        QTimer::singleShot(0, self, [self, id, fraction] {
            if (self)
                self->report(id, State::uploading(fraction));
        });
    };
    auto submit = runCloudJob(tool.slug, inputs, options, std::move(progress), token);
    JobView view = co_await std::move(submit);
    stopIfCancelled(self, id);
    update(id, [&view](Job& job) { job.serverId = view.id; });

    // The clock starts once the service has answered with the job, so the time before that doesn't
    // count towards the limit.
    const auto begun = m_places.now();
    std::chrono::nanoseconds delay = kFirstPoll;
    while (view.status == QLatin1String("queued") || view.status == QLatin1String("running")) {
        // The service gives progress in per cent, so 40 becomes 0.4; no value counts as 0.
        report(id, State::working(view.progress.value_or(0) / 100.0));
        // A job that never ends would hold its files and its place in the list for ever.
        if (m_places.now() - begun + delay > kServerTimeLimit)
            throw APIError::failed(failureText(QStringLiteral("timeout")));
        co_await m_places.pause(delay);
        stopIfCancelled(self, id);
        delay = std::min<std::chrono::nanoseconds>(delay * 3 / 2, kLongestPoll);
        // The id is percent-encoded so that a slash or question mark in it can't change the path
        // of the request.
        const QString path = QStringLiteral("/api/app/jobs/") +
                             QString::fromLatin1(QUrl::toPercentEncoding(view.id));
        auto poll = sendAPIRequest(makeAPIRequest(path, "GET", token));
        const QByteArray body = co_await std::move(poll);
        stopIfCancelled(self, id);
        view = JobView::decode(body);
    }
    // Any status other than the two waited on above ends the loop, and all but "done" count as
    // failure.
    if (view.status != QLatin1String("done"))
        throw APIError::failed(failureText(view.error));
    report(id, State::working(1));

    // Downloads live in the private temporary folder until they are placed; any left when the
    // job fails are removed with it.
    struct Downloads {
        QStringList files;
        ~Downloads()
        {
            for (const QString& file : files)
                QFile::remove(file);
        }
    } downloads;
    // names[i] is the service's name for downloads.files[i]. The local file may be called
    // something else, so entries have to be added to and removed from both lists together.
    QStringList names;
    for (const JobFile& file : view.files) {
        auto download = downloadJobResult(file, token);
        downloads.files.append(co_await std::move(download));
        names.append(file.name);
        stopIfCancelled(self, id); // the downloads so far go with `downloads`
    }
    const auto [kept, dropped] = keepSmallerOutputs(tool, inputs, downloads.files);
    const std::optional<QString> near =
        inputs.isEmpty() ? std::nullopt : std::optional<QString>(inputs.first());
    QStringList placed;
    try {
        for (const QString& file : kept) {
            const qsizetype index = downloads.files.indexOf(file);
            placed.append(placeOutput(file, names[index], near, m_places.downloadsFolder()));
            // A placed file leaves the list, so the clean-up no longer concerns it. Outputs
            // dropped as too large stay in it and are deleted when the function ends.
            downloads.files.removeAt(index);
            names.removeAt(index);
        }
    } catch (...) {
        // The failure names where the outputs still are: they stay there.
        for (const QString& file : kept)
            downloads.files.removeAll(file);
        throw;
    }
    // No co_await lies between the last stopIfCancelled and this point, so the members can be used
    // without another check.
    update(id, [&, dropped = dropped](Job& job) {
        job.kept = dropped;
        job.state = State::done(placed);
    });
    signalDone();
}

} // namespace parvel
