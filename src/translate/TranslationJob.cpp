/*
 * Makes a translated copy of a PDF, page by page, in a coroutine that moves between the text
 * engine and the translation service. The helpers in the translation namespace choose the blocks
 * to send, group them, fit each answer into its block and name the result; run() strings them
 * together. Each page rewrite gives back the PDF as it stands so far, and the last of these is
 * what writeCopy() puts on disk. Cancelling sets a flag that run() looks at after its waits, and a
 * counter shared by the jobs keeps a second one from starting.
 */
#include "translate/TranslationJob.h"

#include "document/DocState.h"
#include "pdf/Document.h"
#include "textengine/TextEngine.h"
#include "translate/TranslateClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <unistd.h>

#include <cmath>

namespace parvel {

namespace translation {

namespace {

constexpr double kGrowthBeforeShrinking = 1.12;
// The floor for the shrink factor. It takes over once a translation is about 1.64 times as long as
// the original, since the square root of 1/1.64 is 0.78.
constexpr double kSmallestSize = 0.78;
constexpr double kRightMargin = 36;

} // namespace

QString documentKey(const QByteArray& pdf)
{
    // The key depends on the content alone, so a renamed or moved file keeps its key. 16 bytes
    // give 32 hex digits, 36 characters with the prefix.
    const QByteArray digest = QCryptographicHash::hash(pdf, QCryptographicHash::Sha256);
    return QStringLiteral("doc-") + QString::fromLatin1(digest.left(16).toHex());
}

bool keeps(const TextBlock& block)
{
    // Trimming is for the count only: a kept block is sent with its white space.
    return block.editable && graphemeCount(block.text.trimmed()) >= 2;
}

QList<QList<TextBlock>> batchesFor(const QList<TextBlock>& kept, bool firstPage)
{
    QList<QList<TextBlock>> batches;
    // One empty batch differs from no batch: run() goes round its loop once for it and posts a
    // body without blocks.
    if (kept.isEmpty()) {
        if (firstPage)
            batches.append(QList<TextBlock>());
        return batches;
    }
    QList<TextBlock> batch;
    int characters = 0;
    for (const TextBlock& block : kept) {
        batch.append(block);
        characters += graphemeCount(block.text);
        // The test follows the append and is strict, so a block is never split. Blocks of 6000 and
        // 4000 characters leave the batch open at exactly 10000; a further one of 500 joins them
        // and closes it at 10500.
        if (characters > kBatchLimit) {
            batches.append(batch);
            batch.clear();
            characters = 0;
        }
    }
    if (!batch.isEmpty())
        batches.append(batch);
    return batches;
}

std::optional<BlockEdit> editFor(const TextBlock& block, const QHash<QString, QString>& translations,
                                 double pageWidth)
{
    const auto found = translations.constFind(block.id);
    // Unchanged text makes no edit, and a page without edits skips the engine's rewrite.
    if (found == translations.constEnd() || *found == block.text)
        return std::nullopt;
    const QString& translation = *found;
    const int original = graphemeCount(block.text);
    // The divisor is at least 1, so an empty block can't divide by zero. 100 characters that
    // become 150 give 1.5.
    const double ratio = double(graphemeCount(translation)) / double(original < 2 ? 1 : original);

    BlockEdit edit;
    edit.id = block.id;
    edit.text = translation;
    // One and a half line heights exceed the height of a one-line block but not of a two-line one:
    // with lines of 14, 21 is more than 16 and less than 28.
    const bool singleLine = block.lineHeight * 1.5 > block.height;
    if (singleLine) {
        // A line grows to the right, up to the margin, and never gets narrower.
        BlockEdit::Box box;
        // On a page 595 wide, a line at x 72 with width 200 gets 595 - 72 - 36 = 487. One at x 400
        // with width 180 would get 159, so it keeps 180.
        box.width = std::max(block.width, pageWidth - block.x - kRightMargin);
        edit.box = box;
    } else if (ratio > kGrowthBeforeShrinking) {
        BlockStyle style;
        // The area text covers goes with the square of its size, hence the root. At ratio 1.5 a
        // size of 12 becomes about 9.8; at ratio 2 the root is 0.71, so the floor applies and
        // gives 9.36.
        style.size = block.size * std::max(std::sqrt(1.0 / ratio), kSmallestSize);
        edit.style = style;
    }
    return edit;
}

QHash<QString, QString>& fontPaths()
{
    static QHash<QString, QString> paths = [] {
        // Chinese, Japanese and Korean from one font: Noto's when it is there, else the
        // smaller WenQuanYi that the setup installs.
        QString cjk = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
        // Looked up once, at the first call. When neither font is installed the path still enters
        // the table, and fontBytes() answers none because the file doesn't open.
        if (!QFileInfo::exists(cjk))
            cjk = QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
        const QString sans = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        QHash<QString, QString> table;
        for (const char* id : {"zh-Hans", "ja", "ko"})
            table.insert(QString::fromLatin1(id), cjk);
        for (const char* id : {"ru", "uk", "el", "pl", "cs", "tr", "vi", "ro", "hu"})
            table.insert(QString::fromLatin1(id), sans);
        return table;
    }();
    return paths;
}

std::optional<QString> fontPath(const QString& languageId)
{
    const auto it = fontPaths().constFind(languageId);
    // An empty path in the table counts as no font.
    if (it == fontPaths().constEnd() || it->isEmpty())
        return std::nullopt;
    return *it;
}

std::optional<QByteArray> fontBytes(const QString& languageId)
{
    const std::optional<QString> path = fontPath(languageId);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

QString outputPath(const QString& folder, const QString& name, const QString& native)
{
    const QDir dir(folder);
    QString path = dir.filePath(name + QStringLiteral(" (") + native + QStringLiteral(").pdf"));
    // The name is free only at the moment of the check; writeCopy() deals with one taken
    // afterwards.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(name + QStringLiteral(" (") + native + QStringLiteral(") ") +
                            QString::number(n) + QStringLiteral(".pdf"));
    return path;
}

QString outputFolder(const DocState& state)
{
    // An untitled document or one from a non-local address has no folder of its own. The home
    // folder stands in when the system names no Downloads.
    if (state.fileURL() && state.fileURL()->isLocalFile())
        return QFileInfo(state.fileURL()->toLocalFile()).absolutePath();
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::homePath() : downloads;
}

} // namespace translation

namespace {

int& runningJobs()
{
    static int count = 0;
    return count;
}

// Counts a run from its start to its end, however it ends.
struct Running {
    Running() { ++runningJobs(); }
    ~Running() { --runningJobs(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

// Writes the copy next to its final name and moves it there only while that name is still
// free; a name taken meanwhile gives the next number. Answers the path written, or empty.
QString writeCopy(const QString& folder, const QString& name, const QString& native, const QByteArray& bytes)
{
    // The temporary has to be in the target folder, because a hard link can't cross file systems.
    QTemporaryFile partial(QDir(folder).filePath(QStringLiteral(".translation-XXXXXX.part")));
    if (!partial.open())
        return {};
    // Readable like any file the person saves; the temporary starts as the owner's alone.
    partial.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // Flushed before the link, so that the final name never shows a half-written file and a write
    // error that appears only now still counts.
    if (partial.write(bytes) != bytes.size() || !partial.flush())
        return {};
    const QByteArray from = QFile::encodeName(partial.fileName());
    // After a clash outputPath() runs again and passes over the name just taken. The bound keeps
    // the loop from running on without end.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString path = translation::outputPath(folder, name, native);
        // A hard link fails when the name exists, so a file made since the name was chosen
        // stays as it is; the temporary goes when `partial` does.
        if (::link(from.constData(), QFile::encodeName(path).constData()) == 0)
            return path;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace

TranslationJob::TranslationJob(Inputs inputs, QObject* parent) : QObject(parent), m_inputs(std::move(inputs)) {}

bool TranslationJob::isRunning()
{
    return runningJobs() > 0;
}

// run() goes on to its first wait before this returns, so the first progress and status signals
// are sent inside this call: connect to them beforehand. The dropped task carries on by itself.
bool TranslationJob::start()
{
    if (isRunning())
        return false;
    // The run counts itself from here, so a second start in the same turn is refused too.
    run();
    return true;
}

void TranslationJob::cancel()
{
    // A request under way isn't cut short; run() sees the flag when the answer is in and ends with
    // neither `finished` nor `failed`.
    m_cancelled->store(true);
}

void TranslationJob::setStatus(const QString& status)
{
    m_status = status;
    emit statusChanged(status);
}

void TranslationJob::setProgress(std::optional<double> progress)
{
    m_progress = progress;
    emit progressChanged(progress);
}

QCoro::Task<> TranslationJob::run()
{
    // Kept in the coroutine's frame, so each way out below lowers the count again.
    const Running running;
    // The job may be deleted during a wait. The inputs and the flag are held here so they outlive
    // it, and `self` tells whether members may still be touched.
    const Inputs in = m_inputs;
    const auto cancelled = m_cancelled;
    QPointer<TranslationJob> self(this);
    const auto stopped = [&] { return !self || cancelled->load(); };
    const auto fail = [&] {
        if (!self)
            return;
        self->setProgress(std::nullopt);
        if (!cancelled->load())
            emit self->failed(tr("The translation stopped. Try again in a moment."));
    };

    setProgress(0.0);
    setStatus(tr("Reading the document…"));
    TextEngine& engine = TextEngine::shared();
    // The engine is the job's from the open to the last rewrite: nothing else can load another
    // document in between and have the job's edits land on it.
    TextEngine::Hold hold = co_await engine.hold();
    if (stopped())
        co_return;
    QByteArray current = in.pdf;
    try {
        const QString method = QStringLiteral("open");
        nlohmann::json openArgs = nlohmann::json::array({in.pdf.toBase64().toStdString()});
        co_await engine.call(method, std::move(openArgs));
        engine.setOpenedRevision(std::nullopt);
        if (stopped())
            co_return;

        // True until the first answer is in, across pages, so the service is told once where a
        // document begins.
        bool first = true;
        for (int i = 0; i < in.pageCount; ++i) {
            setStatus(tr("Translating page %1 of %2…").arg(i + 1).arg(in.pageCount));
            QList<TextBlock> kept;
            for (const TextBlock& block : engine.openedBlocks(i))
                if (translation::keeps(block))
                    kept.append(block);

            // The answers of the page's batches gather by block id, and the page is rewritten
            // once, after the last of them.
            QHash<QString, QString> translations;
            for (const QList<TextBlock>& batch : translation::batchesFor(kept, i == 0)) {
                TranslateBody body{in.docKey, first, in.pageCount, in.target.name, {}};
                for (const TextBlock& block : batch)
                    body.blocks.append({block.id, block.text});
                std::optional<QString> token;
                // Asked for again before each request, so a long run picks up a renewed token.
                if (in.bearer) {
                    auto asking = in.bearer();
                    token = co_await asking;
                }
                if (stopped())
                    co_return;
                auto posting = postTranslateBatch(std::move(body), token);
                const QHash<QString, QString> answered = co_await posting;
                if (stopped())
                    co_return;
                first = false;
                translations.insert(answered);
            }

            const double width =
                (in.pageWidth ? in.pageWidth(i) : std::nullopt).value_or(translation::kDefaultPageWidth);
            QList<BlockEdit> edits;
            for (const TextBlock& block : kept)
                if (const std::optional<BlockEdit> edit = translation::editFor(block, translations, width))
                    edits.append(*edit);
            // Without edits `current` stays as it was; if no page has any, the copy holds the
            // original bytes.
            if (!edits.isEmpty()) {
                auto replacing = engine.replaceOpenedBlocks(i, edits, in.font);
                current = co_await replacing;
                if (stopped())
                    co_return;
            }
            setProgress(double(i + 1) / double(in.pageCount));
        }
    } catch (const std::exception&) {
        engine.setOpenedRevision(std::nullopt);
        fail();
        co_return;
    }
    engine.setOpenedRevision(std::nullopt);
    // The last check. Nothing waits after it, so the job is still there for the signal below.
    if (stopped())
        co_return;
    const QString path = writeCopy(in.folder, in.name, in.target.native, current);
    if (path.isEmpty()) {
        fail();
        co_return;
    }
    emit finished(path);
}

} // namespace parvel
