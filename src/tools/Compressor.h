#pragma once

#include "cloud/ToolCatalogue.h"
#include "engine/Runner.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace parvel {

class DocState;
class OpenDocument;
class Runner;
class Settings;

// The catalogue's tools and the process's job runner, shared by the tool screens.
class SharedTools : public QObject {
    Q_OBJECT
public:
    static SharedTools& shared();

    // Makes the runner on first use; later calls keep it while its settings live.
    void setUp(Settings& settings);
    Runner* runner() const { return m_runner; }
    // The runner's job `id`; none without an id, a runner or such a job.
    const Runner::Job* job(const std::optional<QUuid>& id) const
    {
        return id && m_runner ? m_runner->job(*id) : nullptr;
    }
    // Where a run's bearer token comes from; without a signed-in session there is none.
    void setTokenSource(std::function<QCoro::Task<std::optional<QString>>()> source);
    QCoro::Task<std::optional<QString>> token();
    // For tests and the service: replaces the catalogue fetch.
    void setFetch(std::function<QCoro::Task<std::vector<Tool>>()> fetch);
    void setRunner(Runner* runner) { m_runner = runner; }
    // Asks the person before a file meant to stay on this computer goes to the server.
    void setServerConsent(std::function<QCoro::Task<Runner::ServerConsent>(const Runner::Job&)> ask)
    {
        m_serverConsent = std::move(ask);
    }
    // Where the shared runner's jobs run: the engine, the service, and the installed question.
    Runner::Places runnerPlaces() const;

    // Fetches the catalogue when nothing is loaded yet; gives what is held. A failed fetch leaves
    // the list empty so the next call tries again.
    QCoro::Task<std::vector<Tool>> load();
    const std::vector<Tool>& tools() const { return m_tools; }
    // The loaded catalogue's tools that take the file by its name (a video's tools for a
    // video), in catalogue order; PDF tools for a PDF.
    std::vector<Tool> toolsFor(const QString& file) const;
    // What the last failed load said; none after a load that worked.
    const std::optional<QString>& loadError() const { return m_loadError; }

private:
    SharedTools() = default;
    QPointer<Runner> m_runner;
    std::vector<Tool> m_tools;
    std::vector<Tool> m_catalogue; // as fetched, every kind of file
    std::optional<QString> m_loadError;
    std::function<QCoro::Task<std::optional<QString>>()> m_tokenSource;
    std::function<QCoro::Task<std::vector<Tool>>()> m_fetch;
    std::function<QCoro::Task<Runner::ServerConsent>(const Runner::Job&)> m_serverConsent;
};

// The compress tool of the catalogue, or none.
QCoro::Task<std::optional<Tool>> loadSharedTools();

// The document under a name ending in ".pdf", written into a new temporary folder; none when it
// can't be written.
std::optional<QString> exportDocument(const DocState& state, const QString& name);
// Removes the temporary folder of an export, with whatever a run put beside it; a path that is
// not inside an export's folder is left alone.
void discardExport(const QString& pathInside);

namespace Compressor {

struct Level {
    QString id;
    QString label;
    std::optional<QString> hint;
    bool operator==(const Level&) const = default;
};

struct Levels {
    QList<Level> levels;
    QString defaultID;
};

Levels levels(const Tool& tool);
// "Document" without a file, else the file's name without its extension.
QString baseName(const DocState& state);
// The saved file's size while it is current, else the document's serialised length. Blocking;
// the window measures through DocumentSize instead.
qint64 currentSize(const DocState& state, const OpenDocument* document);
// The option values sent for a level: the options' defaults, the level under the level key, and
// the chosen preset's own settings.
OptionValues optionValues(const Tool& tool, const std::optional<QString>& level);
// Runs the compress tool over the document and gives the compressed file, or none. Unless quiet,
// the job shows in the window and a failure in its message line.
QCoro::Task<std::optional<QString>> compress(QPointer<DocState> state, std::optional<QString> level,
                                             bool quiet);
// A compress run's result: the compressed file (the caller's, to discard with discardExport once
// used), or what the person reads about why there is none.
struct Outcome {
    std::optional<QString> file;
    QString failure;
    bool notSmaller = false; // the run worked but gained nothing worth keeping
};
// compress(), with the reason when there is no file.
QCoro::Task<Outcome> compressWithOutcome(QPointer<DocState> state, std::optional<QString> level,
                                         bool quiet);
// "<name> (compressed).pdf" beside the document's file (the Downloads folder without one),
// numbered when the name is taken. Gives the copy's path, or none when the copy failed.
std::optional<QString> saveCopy(const DocState& state, const QString& compressed,
                                const QString& downloadsFolder);
// What the default level makes of a PDF file, measured as the size estimates measure it; none
// without the compress tool.
QCoro::Task<std::optional<qint64>> defaultLevelSize(QString file);
// Puts the compressed file's pages in place of the document's as one undoable "Compress" step.
// Gives whether it did.
bool replacePages(DocState& state, const QString& compressed, qint64 before);

} // namespace Compressor

// The document's size for the window, measured off the main thread and remembered per revision
// of the document, so a check every few seconds costs a stat at most.
class DocumentSize : public QObject {
    Q_OBJECT
public:
    DocumentSize(DocState& state, OpenDocument* document, QObject* parent = nullptr);
    ~DocumentSize() override;

    // The last known size; 0 before the first measurement.
    qint64 bytes() const { return m_bytes; }
    // Measures again if the document changed since the last measurement (a saved, current file
    // is read by its size on disk).
    void check();
    // The revision the known size belongs to; edits raise it.
    quint64 revision() const { return m_revision; }
    // How many times the document was serialised to measure it.
    int serialisations() const { return m_serialisations; }

signals:
    void bytesChanged(qint64 bytes);

private:
    void setBytes(qint64 bytes);

    DocState& m_state;
    QPointer<OpenDocument> m_document;
    quint64 m_revision = 0;
    std::optional<quint64> m_measured; // revision of m_bytes when serialised
    bool m_running = false;
    int m_serialisations = 0;
    qint64 m_bytes = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvel
