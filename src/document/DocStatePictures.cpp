#include "document/DocState.h"
#include "document/PageBounds.h"
#include "pdf/Error.h"
#include "textengine/OffThread.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>

namespace parvel {

namespace {


// Pages are drawn at this resolution for the text recognizer.
constexpr double kScanDpi = 300;

ScanText::RecognizeOnce& textRecognizer()
{
    static ScanText::RecognizeOnce recognizer = ScanText::recognizeOnce;
    return recognizer;
}

// The engine takes JPEG and PNG files as they are; any other picture the image readers can
// decode goes as PNG. Nothing when the file can't be read or decoded.
struct Replacement {
    QString data; // base64
    QString type;
};

std::optional<Replacement> replacementFrom(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return Replacement{QString::fromLatin1(bytes.toBase64()), QStringLiteral("jpg")};
    if (suffix == QLatin1String("png"))
        return Replacement{QString::fromLatin1(bytes.toBase64()), QStringLiteral("png")};

    QImage image;
    if (!image.loadFromData(bytes) || image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    return Replacement{QString::fromLatin1(png.toBase64()), QStringLiteral("png")};
}

// The engine calls are built outside the coroutines: GCC 12 mishandles closures whose captures
// are made inside one.
DocState::PageEditCall editImagesCall(TextEngine::Source source, int page, ImageEdit edit)
{
    return [source = std::move(source), page, edit = std::move(edit)] {
        return TextEngine::shared().editImages(source, page, {edit});
    };
}

DocState::PageEditCall whiteOutCall(TextEngine::Source source, int page, QRectF rect)
{
    return [source = std::move(source), page, rect] {
        const QRectF r = rect.normalized();
        const std::optional<QList<double>> white = QList<double>{1, 1, 1};
        return TextEngine::shared().redact(source, page, {EngineRect{r.x(), r.y(), r.width(), r.height()}},
                                           white);
    };
}

// The page drawn for the recognizer, off the main thread: a whole page at 300 dpi takes a while.
std::function<std::optional<ScanText::Bitmap>()> scanRaster(pdf::Page page)
{
    return [page = std::move(page)] { return ScanText::bitmap(page, kScanDpi); };
}

DocState::PageEditCall scanTextCall(TextEngine::Source source, int page, ScanText::Plan plan)
{
    return [source = std::move(source), page, plan = std::move(plan)] {
        return TextEngine::shared().scanText(source, page, plan);
    };
}

} // namespace

// ---- pictures

QCoro::Task<> DocState::editPicture(PageImage picture, std::optional<QRectF> rect, bool remove,
                                    std::optional<QString> file)
{
    // A size typed into the picture panel can be any number; the page takes only a place on it.
    if (rect && !isPageBounds(rect->normalized()))
        co_return;
    ImageEdit edit;
    edit.id = picture.id;
    if (rect) {
        const QRectF r = rect->normalized();
        edit.rect = EngineRect{r.x(), r.y(), r.width(), r.height()};
    }
    edit.remove = remove;
    if (file) {
        // A file that turns out unusable still sends the edit, without a new picture.
        if (std::optional<Replacement> replacement = replacementFrom(*file)) {
            edit.replace = replacement->data;
            edit.replaceType = replacement->type;
        }
    }
    const QString actionName = remove ? tr("Delete Picture")
                               : file ? tr("Replace Picture")
                                      : tr("Move Picture");
    const int page = picture.page;
    co_await runPageEdit(page, actionName, editImagesCall(engineSource(), page, edit));
}

// ---- white-out and scanned pages

QCoro::Task<> DocState::whiteOutArea(int page, QRectF rect, QString actionName)
{
    co_await runPageEdit(page, actionName, whiteOutCall(engineSource(), page, rect));
}

QCoro::Task<bool> DocState::applyScanPlan(int page, ScanText::Plan plan, QString actionName)
{
    co_return co_await runPageEdit(page, actionName, scanTextCall(engineSource(), page, plan));
}

void DocState::setTextRecognizer(ScanText::RecognizeOnce recognizer)
{
    textRecognizer() = recognizer ? std::move(recognizer) : ScanText::recognizeOnce;
}

QCoro::Task<> DocState::makeTextEditable(int page)
{
    pdf::Page pdfPage;
    try {
        if (page < 0 || page >= pdf().pageCount())
            co_return;
        pdfPage = pdf().page(page);
    } catch (const pdf::Error&) {
        co_return;
    }
    QPointer<DocState> self(this);
    setScanning(page);

    std::optional<ScanText::Bitmap> raster =
        co_await detail::OffThread<std::optional<ScanText::Bitmap>>(scanRaster(pdfPage));
    if (!self)
        co_return;
    if (!raster) {
        setScanning(std::nullopt);
        co_return;
    }
    std::optional<ScanText::Plan> plan;
    std::optional<QString> failure;
    try {
        plan = co_await ScanText::plan(std::move(*raster), textRecognizer());
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    raster.reset();
    if (!self)
        co_return;
    if (failure) {
        setEditMessage(tr("The text of this page couldn't be read: ") + *failure);
        setScanning(std::nullopt);
        co_return;
    }
    if (!plan || plan->texts.empty()) {
        setEditMessage(tr("No text was found on this page."));
        setScanning(std::nullopt);
        co_return;
    }

    const bool swapped = co_await applyScanPlan(page, std::move(*plan), tr("Make Text Editable"));
    if (!self)
        co_return;
    if (swapped && !m_textBlocks.value(page).isEmpty()) {
        setEditMessage(tr("The page's text is editable now: double-click a paragraph to change "
                          "it. Undo brings the scan back."));
    }
    setScanning(std::nullopt);
}

} // namespace parvel
