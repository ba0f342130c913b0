// Searchable scans: each page that has no text yet is drawn at 300 dpi, Tesseract reads it and
// writes an invisible text layer as a one-page PDF, and that layer is laid under the page's own
// content, so the page looks exactly as before while its words can be found and selected.
#include "engine/QpdfFiles.h"
#include "engine/ToolJob.h"
#include "pdf/Document.h"
#include "pdf/Render.h"
#include "pdf/TextPage.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <csignal>
#include <sys/prctl.h>

namespace parvel {

namespace {

constexpr double kOcrDpi = 300;
// A page larger than this (in pixels) is read at a lower resolution.
constexpr double kMaxOcrPixels = 40'000'000;

QString tesseractProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("tesseract"));
}

// Runs Tesseract on one picture and answers the text-only PDF it wrote.
QString recognise(const QString& picture, const QString& outBase, const QString& language)
{
    QProcess process;
    process.setProgram(tesseractProgram());
    process.setArguments({picture, outBase, QStringLiteral("-l"), language, QStringLiteral("-c"),
                          QStringLiteral("textonly_pdf=1"), QStringLiteral("pdf")});
    // One page at a time on one core: the engine already runs several workers side by side.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // When the engine stops this worker (time limit, shutdown), Tesseract must not run on.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw ToolFailure(QStringLiteral("ocrFailed"));
    const QString pdf = outBase + QStringLiteral(".pdf");
    if (!QFile::exists(pdf))
        throw ToolFailure(QStringLiteral("ocrFailed"));
    return pdf;
}

// Lays page 0 of `layer` under the content of `page`, fitted to the page's visible area.
void layUnder(QPDF& pdf, QPDFPageObjectHelper page, QPDF& layer)
{
    QPDFPageObjectHelper layerPage = QPDFPageDocumentHelper(layer).getAllPages().at(0);
    QPDFObjectHandle form = pdf.copyForeignObject(layerPage.getFormXObjectForPage());
    QPDFObjectHandle resources = page.getAttribute("/Resources", true);
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", resources);
    }
    if (!resources.getKey("/XObject").isDictionary())
        resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    int suffix = 0;
    const std::string name = resources.getUniqueResourceName("/PvText", suffix);
    resources.getKey("/XObject").replaceKey(name, form);
    const std::string content = page.placeFormXObject(
        form, name, page.getCropBox(false, false).getArrayAsRectangle(), true, true, true);
    page.addPageContents(QPDFObjectHandle::newStream(&pdf, content), true);
}

QJsonArray ocrPdf(ToolJob& job)
{
    QString language = job.text(QStringLiteral("language"), QStringLiteral("eng"));
    static const QRegularExpression languages(QStringLiteral("^[a-z_]{3,16}(\\+[a-z_]{3,16})*$"));
    if (!languages.match(language).hasMatch())
        throw ToolFailure(QStringLiteral("ocrLanguage"));
    const bool skipText = job.flag(QStringLiteral("skipText"), true);

    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw ToolFailure(QStringLiteral("noSpace"));
    QJsonArray outputs;
    const int files = static_cast<int>(job.inputs.size());
    for (int f = 0; f < files; ++f) {
        const QString password = job.text(QStringLiteral("password"));
        const pdf::Document drawn = pdf::Document::open(job.inputs[f], password);
        auto pdf = openQpdf(job.inputs[f], password);
        auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
        const int count = std::min(drawn.pageCount(), static_cast<int>(pages.size()));
        std::vector<std::unique_ptr<QPDF>> layers; // copied from when the file is written
        for (int i = 0; i < count; ++i) {
            const pdf::Page page = drawn.page(i);
            if (!(skipText && !pdf::TextPage::load(page).text().trimmed().isEmpty())) {
                const QSizeF size = page.cropBox().size();
                const double pixels = size.width() * size.height() * std::pow(kOcrDpi / 72, 2);
                const double dpi =
                    pixels > kMaxOcrPixels ? kOcrDpi * std::sqrt(kMaxOcrPixels / pixels) : kOcrDpi;
                const QImage image =
                    pdf::renderAtDpi(page, dpi).convertToFormat(QImage::Format_Grayscale8);
                const QString base = scratch.filePath(QStringLiteral("%1-%2").arg(f).arg(i));
                if (!image.save(base + QStringLiteral(".png")))
                    throw ToolFailure(QStringLiteral("noSpace"));
                layers.push_back(
                    openQpdf(recognise(base + QStringLiteral(".png"), base, language)));
                layUnder(*pdf, pages[static_cast<size_t>(i)], *layers.back());
            }
            job.progress(f, files, 0.95 * (i + 1) / count);
        }
        writeQpdf(*pdf, job.outputPath(f));
        outputs.append(
            QJsonObject{{QStringLiteral("name"), job.baseName(f) + QStringLiteral(".pdf")}});
        job.progress(f, files, 1.0);
    }
    return outputs;
}

} // namespace

void addOcrTool(std::map<QString, ToolRun>& tools)
{
    // Without Tesseract the tool is not offered here, and the run goes elsewhere.
    if (!tesseractProgram().isEmpty())
        tools[QStringLiteral("ocr-pdf")] = ocrPdf;
}

} // namespace parvel
