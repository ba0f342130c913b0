#include "tools/Compressor.h"

#include "cloud/CloudEnvironment.h"
#include "cloud/CloudJobs.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "document/PDFFile.h"
#include "engine/Engine.h"
#include "engine/Runner.h"
#include "pdf/Document.h"
#include "platform/AppPaths.h"
#include "platform/Settings.h"
#include "tools/FileSize.h"
#include "tools/PDFTools.h"
#include "tools/SizeEstimate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace parvel {

namespace {
const QString kCompressSlug = QStringLiteral("compress-pdf");

QCoro::Task<> pause(int milliseconds)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(milliseconds);
    co_await timer;
}
} // namespace

SharedTools& SharedTools::shared()
{
    static SharedTools* instance = new SharedTools; // lives as long as the process
    return *instance;
}

void SharedTools::setUp(Settings& settings)
{
    // The runner writes its history into these settings, so it goes with them; whoever sets up
    // next makes a new one over their own.
    if (!m_runner)
        m_runner = new Runner(settings, runnerPlaces(), &settings);
}

Runner::Places SharedTools::runnerPlaces() const
{
    Runner::Places places = Runner::Places::standard();
    places.askServerConsent = m_serverConsent;
    return places;
}

void SharedTools::setTokenSource(std::function<QCoro::Task<std::optional<QString>>()> source)
{
    m_tokenSource = std::move(source);
}

QCoro::Task<std::optional<QString>> SharedTools::token()
{
    if (!m_tokenSource)
        co_return std::nullopt;
    auto source = m_tokenSource();
    co_return co_await std::move(source);
}

void SharedTools::setFetch(std::function<QCoro::Task<std::vector<Tool>>()> fetch)
{
    m_fetch = std::move(fetch);
    m_tools.clear();
    m_catalogue.clear();
}

QCoro::Task<std::vector<Tool>> SharedTools::load()
{
    // This QCoro moves from an lvalue given to co_return, which would empty the list held here:
    // callers get copies.
    if (!m_tools.empty())
        co_return std::vector<Tool>(m_tools);
    std::vector<Tool> tools;
    try {
        // Calls are named before they are awaited: temporaries inside a co_await expression are
        // destroyed twice by this compiler.
        if (m_fetch) {
            auto fetch = m_fetch();
            tools = co_await std::move(fetch);
            m_catalogue = tools;
        } else {
            // The catalogue's first load starts the tool engine, so it is ready by the first run.
            Engine::shared().start();
            auto tokenTask = token();
            const std::optional<QString> bearer = co_await std::move(tokenTask);
            auto fetch = fetchTools(bearer);
            const std::vector<Tool> fetched = (co_await std::move(fetch)).tools;
            tools = PDFTools::keptCatalogue(fetched, cloudEnvironment().preferredLanguages());
            m_catalogue = fetched;
        }
    } catch (const std::exception& error) {
        // Offline or a bad reply: nothing now, another try next time.
        m_loadError = QString::fromUtf8(error.what());
        co_return std::vector<Tool>(m_tools);
    } catch (...) {
        m_loadError = tr("The tools couldn't be loaded.");
        co_return std::vector<Tool>(m_tools);
    }
    m_loadError.reset();
    if (m_tools.empty())
        m_tools = std::move(tools);
    co_return std::vector<Tool>(m_tools);
}

std::vector<Tool> SharedTools::toolsFor(const QString& file) const
{
    // As the PDF tools are kept: a tool for any file or for several files at once doesn't
    // stand for this one.
    const QString name = QFileInfo(file).fileName().toLower();
    std::vector<Tool> found;
    for (const Tool& tool : m_catalogue) {
        if (tool.accept.contains(QStringLiteral("*")) || tool.minFiles > 1)
            continue;
        for (const QString& suffix : tool.accept) {
            if (!suffix.isEmpty() && name.endsWith(suffix.startsWith(u'.') ? suffix : u'.' + suffix)) {
                found.push_back(tool);
                break;
            }
        }
    }
    return found;
}

QCoro::Task<std::optional<Tool>> loadSharedTools()
{
    const std::vector<Tool> tools = co_await SharedTools::shared().load();
    for (const Tool& tool : tools)
        if (tool.slug == kCompressSlug)
            co_return tool;
    co_return std::nullopt;
}

std::optional<QString> exportDocument(const DocState& state, const QString& name)
{
    // The copy may hold the document's decrypted content: it goes in this user's private
    // temporary folder, never the shared one.
    QString parent;
    try {
        parent = AppPaths::privateTempDir();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    QTemporaryDir folder(parent + QStringLiteral("/Parvel-XXXXXXXX"));
    if (!folder.isValid())
        return std::nullopt;
    folder.setAutoRemove(false); // the run's input; it outlives this call
    QString clean = name;
    clean.replace(QLatin1Char('/'), QLatin1Char('-'));
    if (clean.isEmpty() || clean.startsWith(QLatin1Char('.')))
        clean.prepend(QStringLiteral("Document"));
    const QString path = folder.path() + QLatin1Char('/') + clean + QStringLiteral(".pdf");
    try {
        state.file()->save(path);
    } catch (...) {
        folder.remove();
        return std::nullopt;
    }
    return path;
}

void discardExport(const QString& pathInside)
{
    const QFileInfo folder(QFileInfo(pathInside).absolutePath());
    QString parent;
    try {
        parent = AppPaths::privateTempDir();
    } catch (const std::exception&) {
        return;
    }
    if (folder.absolutePath() != QFileInfo(parent).absoluteFilePath() ||
        !folder.fileName().startsWith(QStringLiteral("Parvel-")) || folder.isSymLink())
        return;
    QDir(folder.absoluteFilePath()).removeRecursively();
}

namespace Compressor {

Levels levels(const Tool& tool)
{
    Levels result;
    if (tool.presets) {
        for (const ToolPresets::Item& item : tool.presets->items)
            result.levels.append({item.id, item.label.value_or(item.id), item.hint});
        result.defaultID = tool.presets->defaultID;
        return result;
    }
    const auto option =
        std::find_if(tool.options.begin(), tool.options.end(),
                     [](const ToolOption& o) { return o.key == QStringLiteral("level"); });
    if (option == tool.options.end() || !option->choices)
        return result;
    for (const QString& choice : *option->choices) {
        QString label;
        if (option->choiceLabels && option->choiceLabels->contains(choice)) {
            label = option->choiceLabels->value(choice);
        } else {
            // Each word with its first letter upper-cased and the rest lower-cased.
            QString lower = choice.toLower();
            bool start = true;
            for (QChar& c : lower) {
                if (start && c.isLetter())
                    c = c.toUpper();
                start = c.isSpace();
            }
            label = lower;
        }
        std::optional<QString> hint;
        if (option->choiceHints && option->choiceHints->contains(choice))
            hint = option->choiceHints->value(choice);
        result.levels.append({choice, label, hint});
    }
    if (option->defaultValue)
        result.defaultID = jsonValueText(*option->defaultValue);
    else if (!option->choices->isEmpty())
        result.defaultID = option->choices->first();
    return result;
}

QString baseName(const DocState& state)
{
    if (!state.fileURL())
        return QStringLiteral("Document");
    return QFileInfo(state.fileURL()->toLocalFile()).completeBaseName();
}

qint64 currentSize(const DocState& state, const OpenDocument* document)
{
    if (state.fileURL() && (!document || !document->isDocumentEdited())) {
        const qint64 size = fileSize(state.fileURL()->toLocalFile());
        if (size >= 1)
            return size;
    }
    try {
        return state.file()->snapshot().size();
    } catch (...) {
        return 0;
    }
}

OptionValues optionValues(const Tool& tool, const std::optional<QString>& level)
{
    OptionValues values;
    for (const ToolOption& option : tool.options)
        if (option.defaultValue)
            values.insert(option.key, jsonValueText(*option.defaultValue));
    if (level)
        values.insert(tool.presets ? tool.presets->key : QStringLiteral("level"), *level);
    return defaultOptionValues(tool, values);
}

QCoro::Task<std::optional<QString>> compress(QPointer<DocState> state, std::optional<QString> level,
                                             bool quiet)
{
    auto run = compressWithOutcome(state, std::move(level), quiet);
    const Outcome outcome = co_await std::move(run);
    co_return outcome.file;
}

QCoro::Task<Outcome> compressWithOutcome(QPointer<DocState> state, std::optional<QString> level,
                                         bool quiet)
{
    const auto failed = [](const char* text) {
        return Outcome{std::nullopt, QCoreApplication::translate("Compressor", text)};
    };
    const std::optional<Tool> tool = co_await loadSharedTools();
    const QPointer<Runner> runner = SharedTools::shared().runner();
    if (!state)
        co_return Outcome{};
    if (!tool || !runner)
        co_return failed("The compress tool isn't available right now.");
    const std::optional<QString> input = exportDocument(*state, baseName(*state));
    if (!input)
        co_return failed("The PDF couldn't be written out to compress it.");
    // The export and the run's result share a folder: it goes with the run unless the result is
    // handed on, and then the caller discards it once used.
    struct Discard {
        QString path;
        bool handedOn = false;
        ~Discard()
        {
            if (!handedOn)
                discardExport(path);
        }
    } discard{*input};
    const OptionValues values = optionValues(*tool, level);
    const std::optional<QString> token = co_await SharedTools::shared().token();
    if (!runner)
        co_return failed("The compress tool isn't available right now.");
    runner->start(*tool, {*input}, values, token);
    if (runner->jobs().empty())
        co_return failed("The compress tool isn't available right now.");
    const QUuid id = runner->jobs().front().id;
    if (!quiet && state)
        state->setToolJob(id);
    for (;;) {
        const Runner::Job* job = runner->job(id);
        if (!job || job->state.finished())
            break;
        co_await pause(250);
        if (!runner)
            co_return failed("The compress tool isn't available right now.");
    }
    if (!quiet && state)
        state->setToolJob(std::nullopt);
    const Runner::Job* job = runner->job(id);
    if (!job)
        co_return failed("The compressed copy couldn't be made.");
    if (job->state.kind == Runner::State::Kind::failed) {
        if (!quiet && state && !job->state.message.isEmpty())
            state->setEditMessage(job->state.message);
        Outcome outcome = failed("The compressed copy couldn't be made.");
        if (!job->state.message.isEmpty())
            outcome.failure = job->state.message;
        co_return outcome;
    }
    if (job->kept == 0 && !job->state.outputs.isEmpty()) {
        discard.handedOn = true;
        co_return Outcome{job->state.outputs.first(), {}};
    }
    const QString notSmaller =
        QCoreApplication::translate("Compressor", "This PDF is already as small as it gets.");
    if (!quiet && state)
        state->setEditMessage(notSmaller);
    co_return Outcome{std::nullopt, notSmaller, true};
}

std::optional<QString> saveCopy(const DocState& state, const QString& compressed,
                                const QString& downloadsFolder)
{
    const QString folder = state.fileURL()
                               ? QFileInfo(state.fileURL()->toLocalFile()).absolutePath()
                               : downloadsFolder;
    const QString base = baseName(state);
    const QString word = QCoreApplication::translate("Compressor", "compressed");
    QString path =
        folder + QLatin1Char('/') + base + QStringLiteral(" (") + word + QStringLiteral(").pdf");
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + QLatin1Char('/') + base + QStringLiteral(" (") + word +
               QStringLiteral(") ") + QString::number(n) + QStringLiteral(".pdf");
    if (!QFile::copy(compressed, path))
        return std::nullopt;
    // The run's own file goes with its temporary folder; its record names the copy.
    if (Runner* runner = SharedTools::shared().runner())
        runner->outputSaved(compressed, path);
    return path;
}

bool replacePages(DocState& state, const QString& compressed, qint64 before)
{
    QList<pdf::Page> copies;
    try {
        pdf::Document source = pdf::Document::open(compressed);
        QList<pdf::Page> sources;
        for (int i = 0; i < source.pageCount(); ++i) {
            try {
                sources << source.page(i);
            } catch (...) {
                // an unreadable page is left out
            }
        }
        if (sources.isEmpty())
            return false;
        pdf::Document target = state.pdf();
        copies = target.copyPages(sources);
    } catch (...) {
        return false;
    }
    if (copies.isEmpty())
        return false;
    state.setPages(copies, QCoreApplication::translate("Compressor", "Compress"), {});
    state.toast(QCoreApplication::translate("Compressor", "Compressed: %1 → %2.")
                    .arg(byteText(before), byteText(fileSize(compressed))));
    return true;
}

QCoro::Task<std::optional<qint64>> defaultLevelSize(QString file)
{
    // One cache for the program: a file asked about again, unchanged, is not compressed again.
    static const std::shared_ptr<EstimateCache> cache = std::make_shared<EstimateCache>();
    const std::optional<Tool> tool = co_await loadSharedTools();
    if (!tool || !tool->presets)
        co_return std::nullopt;
    auto measuring = Estimate::bytes(QStringLiteral("pages"), file,
                                     optionValues(*tool, levels(*tool).defaultID), cache);
    co_return co_await std::move(measuring);
}

} // namespace Compressor

DocumentSize::DocumentSize(DocState& state, OpenDocument* document, QObject* parent)
    : QObject(parent), m_state(state), m_document(document)
{
}

DocumentSize::~DocumentSize()
{
    *m_alive = false;
}

void DocumentSize::setBytes(qint64 bytes)
{
    if (bytes == m_bytes)
        return;
    m_bytes = bytes;
    emit bytesChanged(bytes);
}

void DocumentSize::check()
{
    const bool edited = m_document && m_document->isDocumentEdited();
    // The window measures before its state learns the file's address (that comes when the
    // window is first shown); the document knows it from the start. Writing out a large file
    // only to learn a size its file already tells would hold the document while its first page
    // waits to be drawn.
    QString path = m_state.fileURL() ? m_state.fileURL()->toLocalFile() : QString();
    if (path.isEmpty() && m_document)
        path = m_document->filePath();
    if (!path.isEmpty() && !edited) {
        const qint64 size = fileSize(path);
        if (size >= 1) {
            setBytes(size);
            return;
        }
    }
    const quint64 revision = quint64(m_state.revision());
    m_revision = revision;
    if (m_running || m_measured == revision)
        return;
    // Serialising a large document takes long: it runs on the pool, and its result stands for
    // the revision it was started at.
    m_running = true;
    ++m_serialisations;
    const std::shared_ptr<PDFFile> file = m_state.file();
    const std::weak_ptr<bool> alive = m_alive;
    QFuture<qint64> future = QtConcurrent::run([file]() -> qint64 {
        try {
            return file->snapshot().size();
        } catch (...) {
            return 0;
        }
    });
    auto* watcher = new QFutureWatcher<qint64>(this);
    connect(watcher, &QFutureWatcher<qint64>::finished, this, [this, watcher, revision] {
        watcher->deleteLater();
        m_running = false;
        m_measured = revision;
        setBytes(watcher->result());
        if (quint64(m_state.revision()) != revision)
            check(); // edited while measuring
    });
    watcher->setFuture(future);
}

} // namespace parvel
