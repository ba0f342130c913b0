// The tools that look at how pages are drawn: turning pages the right way up and levelling
// skewed scans (Tesseract's orientation detection and layout analysis, loaded only when one of
// these runs), dropping blank pages and cropping. MuPDF draws the pages; qpdf writes the
// changes, so nothing is redrawn or lost.
#include "engine/QpdfFiles.h"
#include "engine/ToolJob.h"
#include "pdf/Document.h"
#include "pdf/Page.h"
#include "pdf/Render.h"
#include "pdf/TextPage.h"

#include <QImage>
#include <QTransform>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <tesseract/baseapi.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace parvel {

namespace {

// Pages are read at this resolution, or lower for pages too large for it.
constexpr double kScanDpi = 200;
constexpr double kMaxScanPixels = 20'000'000;
// Orientation is only trusted above this confidence (Tesseract calls 15 "reasonably
// confident"); a page with too little text to tell stays as it is.
constexpr float kMinOrientationConfidence = 6.0F;
// Skew smaller than this is noise, larger than this a misreading.
constexpr double kMinSkewDegrees = 0.1;
constexpr double kMaxSkewDegrees = 10.0;

// The resolution a page is drawn at: `dpi`, or less for a page too large for it.
double dpiFor(const pdf::Page& page, double dpi)
{
    const QSizeF size = page.cropBox().size();
    const double pixels = size.width() * size.height() * std::pow(dpi / 72, 2);
    return pixels > kMaxScanPixels ? dpi * std::sqrt(kMaxScanPixels / pixels) : dpi;
}

QImage greyPage(const pdf::Page& page, double dpi)
{
    return pdf::renderAtDpi(page, dpiFor(page, dpi)).convertToFormat(QImage::Format_Grayscale8);
}

void setImage(tesseract::TessBaseAPI& api, const pdf::Page& page, const QImage& image)
{
    api.SetImage(image.constBits(), image.width(), image.height(), 1,
                 static_cast<int>(image.bytesPerLine()));
    api.SetSourceResolution(static_cast<int>(dpiFor(page, kScanDpi)));
}

// Runs `change` on each page of each input with the page as MuPDF draws it and as qpdf writes
// it.
QJsonArray
eachDrawnPage(ToolJob& job,
              const std::function<void(const pdf::Page&, QPDFPageObjectHelper&, QPDF&)>& change)
{
    QJsonArray outputs;
    const int files = static_cast<int>(job.inputs.size());
    const QString password = job.text(QStringLiteral("password"));
    for (int f = 0; f < files; ++f) {
        const pdf::Document drawn = pdf::Document::open(job.inputs[f], password);
        auto pdf = openQpdf(job.inputs[f], password);
        auto pages = pagesOf(*pdf);
        const int count = std::min(drawn.pageCount(), static_cast<int>(pages.size()));
        for (int i = 0; i < count; ++i) {
            change(drawn.page(i), pages[static_cast<size_t>(i)], *pdf);
            job.progress(f, files, 0.95 * (i + 1) / count);
        }
        writeQpdf(*pdf, job.outputPath(f));
        outputs.append(named(job.baseName(f) + QStringLiteral(".pdf")));
        job.progress(f, files, 1.0);
    }
    return outputs;
}

QJsonArray autoRotatePdf(ToolJob& job)
{
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, "osd", tesseract::OEM_TESSERACT_ONLY) != 0)
        throw ToolFailure(QStringLiteral("ocrFailed"));
    api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    api->SetVariable("user_defined_dpi", "200");
    return eachDrawnPage(job, [&](const pdf::Page& page, QPDFPageObjectHelper& target, QPDF&) {
        const QImage image = greyPage(page, kScanDpi);
        setImage(*api, page, image);
        int degrees = 0;
        float confidence = 0;
        const char* script = nullptr;
        float scriptConfidence = 0;
        // The page as shown has its text turned clockwise by `degrees`; turning the page back
        // by as much sets it upright.
        if (!api->DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence) ||
            confidence < kMinOrientationConfidence || degrees % 90 != 0 || degrees % 360 == 0)
            return;
        target.rotatePage(360 - degrees, true);
    });
}

// The skew of the text of a drawn page in degrees, counter-clockwise as it must be turned to
// be level; none when the page has no text lines to measure.
std::optional<double> skewOf(tesseract::TessBaseAPI& api, const pdf::Page& page)
{
    const QImage image = greyPage(page, kScanDpi);
    setImage(api, page, image);
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    if (!it)
        return std::nullopt;
    std::vector<double> angles;
    do {
        using namespace tesseract;
        const PolyBlockType type = it->BlockType();
        if (type != PT_FLOWING_TEXT && type != PT_HEADING_TEXT && type != PT_PULLOUT_TEXT &&
            type != PT_CAPTION_TEXT)
            continue;
        tesseract::Orientation orientation;
        tesseract::WritingDirection direction;
        tesseract::TextlineOrder order;
        float deskew = 0;
        it->Orientation(&orientation, &direction, &order, &deskew);
        angles.push_back(deskew * 180 / std::numbers::pi);
    } while (it->Next(tesseract::RIL_BLOCK));
    if (angles.empty())
        return std::nullopt;
    std::nth_element(angles.begin(), angles.begin() + angles.size() / 2, angles.end());
    return angles[angles.size() / 2];
}

QJsonArray deskewPdf(ToolJob& job)
{
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    api->InitForAnalysePage();
    // The pictures carry no resolution of their own; saying it keeps Tesseract from guessing.
    api->SetVariable("user_defined_dpi", "200");
    api->SetPageSegMode(tesseract::PSM_AUTO_ONLY);
    return eachDrawnPage(job, [&](const pdf::Page& page, QPDFPageObjectHelper& target, QPDF& pdf) {
        const auto skew = skewOf(*api, page);
        if (!skew || std::abs(*skew) < kMinSkewDegrees || std::abs(*skew) > kMaxSkewDegrees)
            return;
        // The whole content turns about the middle of the visible page; a turn is the same
        // whichever way the page is shown, so the angle needs no adjusting for its rotation.
        const auto box = target.getCropBox(false, false).getArrayAsRectangle();
        const double cx = (box.llx + box.urx) / 2, cy = (box.lly + box.ury) / 2;
        const double a = *skew * std::numbers::pi / 180;
        const double c = std::cos(a), s = std::sin(a);
        const QByteArray cm = QByteArray::number(c, 'f', 6) + ' ' + QByteArray::number(s, 'f', 6) +
                              ' ' + QByteArray::number(-s, 'f', 6) + ' ' +
                              QByteArray::number(c, 'f', 6) + ' ' +
                              QByteArray::number(cx - c * cx + s * cy, 'f', 4) + ' ' +
                              QByteArray::number(cy - s * cx - c * cy, 'f', 4) + " cm\n";
        target.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n" + cm.toStdString()), true);
        target.addPageContents(QPDFObjectHandle::newStream(&pdf, "\nQ\n"), false);
    });
}

// The share of a drawn page's pixels that carry ink.
double inkShare(const QImage& grey)
{
    qint64 ink = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            ink += row[x] < 160;
    }
    return double(ink) / std::max<qint64>(1, qint64(grey.width()) * grey.height());
}

QJsonArray removeBlankPages(ToolJob& job)
{
    const double tolerance =
        std::clamp(job.number(QStringLiteral("tolerance"), 0.1), 0.0, 10.0) / 100;
    const QString password = job.text(QStringLiteral("password"));
    const pdf::Document drawn = pdf::Document::open(job.inputs.value(0), password);
    auto pdf = openQpdf(job.inputs.value(0), password);
    const auto all = pagesOf(*pdf);
    const int count = std::min(drawn.pageCount(), static_cast<int>(all.size()));
    std::vector<int> kept;
    for (int i = 0; i < count; ++i) {
        const pdf::Page page = drawn.page(i);
        // A page with any text is never blank, however little ink its words take.
        const bool blank = pdf::TextPage::load(page).text().trimmed().isEmpty() &&
                           inkShare(greyPage(page, 72)) <= tolerance;
        if (!blank)
            kept.push_back(i);
        job.progress(0, 1, 0.9 * (i + 1) / count);
    }
    if (kept.empty())
        throw ToolFailure(QStringLiteral("allPages"));
    keepPages(*pdf, kept);
    for (int i = 0; i < count; ++i)
        if (std::find(kept.begin(), kept.end(), i) == kept.end())
            pdf->replaceObject(all.at(static_cast<size_t>(i)).getObjectHandle().getObjGen(),
                               QPDFObjectHandle::newNull());
    writeQpdf(*pdf, job.outputPath(0));
    return {named(job.baseName(0) + QStringLiteral(".pdf"))};
}

// The smallest rectangle of the drawn page, in MuPDF's device space, that holds every inked
// pixel; empty for a page without ink.
QRectF inkBounds(const pdf::Page& page, double shownWidth, double dpi)
{
    const QImage grey = greyPage(page, dpi);
    int left = grey.width(), right = -1, top = grey.height(), bottom = -1;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            if (row[x] < 245) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    if (right < 0)
        return {};
    const double scale = grey.width() / std::max(1.0, shownWidth);
    return QRectF(left / scale, top / scale, (right + 1 - left) / scale,
                  (bottom + 1 - top) / scale);
}

QJsonArray cropPdf(ToolJob& job)
{
    const bool automatic = job.text(QStringLiteral("mode")) == QLatin1String("auto");
    const double mm = 72 / 25.4;
    const double top = std::max(0.0, job.number(QStringLiteral("top"), 0)) * mm;
    const double right = std::max(0.0, job.number(QStringLiteral("right"), 0)) * mm;
    const double bottom = std::max(0.0, job.number(QStringLiteral("bottom"), 0)) * mm;
    const double left = std::max(0.0, job.number(QStringLiteral("left"), 0)) * mm;
    const double pad = std::max(0.0, job.number(QStringLiteral("margin"), 2)) * mm;
    const QString list = job.text(QStringLiteral("pages"));

    const QString password = job.text(QStringLiteral("password"));
    const pdf::Document drawn = pdf::Document::open(job.inputs.value(0), password);
    auto pdf = openQpdf(job.inputs.value(0), password);
    auto all = pagesOf(*pdf);
    const int count = std::min(drawn.pageCount(), static_cast<int>(all.size()));
    const auto pages = parsePageList(list, count, true);
    for (size_t n = 0; n < pages.size(); ++n) {
        const pdf::Page page = drawn.page(pages[n]);
        // The page as shown, in MuPDF's device space (y down, one unit a point).
        const QTransform toDevice = page.userToDevice();
        const QRectF shown = toDevice.mapRect(page.cropBox());
        QRectF wanted;
        if (automatic) {
            const QRectF ink = inkBounds(page, shown.width(), 72);
            if (ink.isEmpty())
                continue; // nothing drawn: no edge to crop to
            wanted = ink.translated(shown.topLeft()).adjusted(-pad, -pad, pad, pad) & shown;
        } else {
            wanted = shown.adjusted(left, top, -right, -bottom);
        }
        if (wanted.width() < 1 || wanted.height() < 1)
            throw ToolFailure(QStringLiteral("cropTooLarge"));
        const QRectF user = toDevice.inverted().mapRect(wanted);
        QPDFObjectHandle box = QPDFObjectHandle::newArray(
            QPDFObjectHandle::Rectangle(user.left(), user.top(), user.right(), user.bottom()));
        all[static_cast<size_t>(pages[n])].getObjectHandle().replaceKey("/CropBox", box);
        job.progress(0, 1, 0.9 * double(n + 1) / double(pages.size()));
    }
    writeQpdf(*pdf, job.outputPath(0));
    return {named(job.baseName(0) + QStringLiteral(".pdf"))};
}

} // namespace

void addScanTools(std::map<QString, ToolRun>& tools)
{
    tools[QStringLiteral("auto-rotate-pdf")] = autoRotatePdf;
    tools[QStringLiteral("deskew-pdf")] = deskewPdf;
    tools[QStringLiteral("remove-blank-pages")] = removeBlankPages;
    tools[QStringLiteral("crop-pdf")] = cropPdf;
}

} // namespace parvel
