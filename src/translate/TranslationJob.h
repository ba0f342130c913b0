#pragma once

#include "textengine/TextEngineTypes.h"
#include "translate/Languages.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace parvel {

class DocState;

namespace translation {

// A batch closes once it holds this many characters or more; the block that crosses the
// limit goes with it.
constexpr int kBatchLimit = 10000;
// The width taken for a page the window's document doesn't have.
constexpr double kDefaultPageWidth = 595;

// "doc-" and the first 16 bytes of the SHA-256 digest of the bytes, in lower-case hex.
QString documentKey(const QByteArray& pdf);

// Whether a block is sent for translation: editable, with at least two characters once white
// space is trimmed.
bool keeps(const TextBlock& block);

// The page's kept blocks in the requests that carry them, in order. The first page of a
// document sends one empty request when it keeps nothing; any other page then sends none.
QList<QList<TextBlock>> batchesFor(const QList<TextBlock>& kept, bool firstPage);

// The edit that puts a translation in a block, or none (no translation, or the same text).
// `pageWidth` is the width of the page in points.
std::optional<BlockEdit> editFor(const TextBlock& block, const QHash<QString, QString>& translations,
                                 double pageWidth);

// The fonts the engine may draw a translation with, by language id; a language without one
// keeps the block's own font. Debian's free fonts by default.
QHash<QString, QString>& fontPaths();
std::optional<QString> fontPath(const QString& languageId);
// The font file's bytes, or none when there is no path or the file can't be read.
std::optional<QByteArray> fontBytes(const QString& languageId);

// "<name> (<native>).pdf" in `folder`, or "<name> (<native>) n.pdf" for the first n from 2 whose
// file doesn't exist.
QString outputPath(const QString& folder, const QString& name, const QString& native);
// Where the copy of a document goes: beside its file, else in Downloads.
QString outputFolder(const DocState& state);

} // namespace translation

// One run of the translation: reads each page's blocks in the text engine (its own copy of the
// document, held for the whole run), sends their text to the service, puts the answers back and
// writes the translated copy beside the document. Reports through its signals; `finished`
// carries the path written. Cancel stops it before anything is written.
class TranslationJob : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        QByteArray pdf;
        int pageCount = 0;
        QString docKey;
        Lang target;
        std::optional<QByteArray> font;
        QString name;   // the base of the file name
        QString folder; // where the copy goes
        // The width of a page of the window's document, none for a page it doesn't have.
        std::function<std::optional<double>(int page)> pageWidth;
        // The token for the service; none when nobody is signed in.
        std::function<QCoro::Task<std::optional<QString>>()> bearer;
    };

    explicit TranslationJob(Inputs inputs, QObject* parent = nullptr);

    // One job at a time in the program: a second one is refused while another runs.
    static bool isRunning();

    // Starts the run; false when another job runs (nothing started).
    bool start();
    void cancel();

    QString status() const { return m_status; }
    std::optional<double> progress() const { return m_progress; }

signals:
    void statusChanged(const QString& status);
    void progressChanged(std::optional<double> progress);
    void failed(const QString& message);
    void finished(const QString& path);

private:
    QCoro::Task<> run();
    void setStatus(const QString& status);
    void setProgress(std::optional<double> progress);

    Inputs m_inputs;
    QString m_status;
    std::optional<double> m_progress;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
};

} // namespace parvel
