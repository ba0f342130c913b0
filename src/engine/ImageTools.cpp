// Pages as pictures: each chosen page drawn by MuPDF (through our PDF layer) at the chosen
// resolution, one JPEG or PNG file per page.
#include "engine/ToolJob.h"
#include "pdf/Document.h"
#include "pdf/Render.h"

#include <QImage>
#include <QImageWriter>

#include <cmath>

namespace parvel {

namespace {

// The largest page this tool draws, in pixels: a poster at 300 dpi fits, a malformed page
// size can't ask for gigabytes.
constexpr double kMaxPixels = 60'000'000;

QJsonArray pagesAsPictures(ToolJob& job, const char* format, const QString& extension)
{
    const pdf::Document document =
        pdf::Document::open(job.inputs.value(0), job.text(QStringLiteral("password")));
    const auto pages = parsePageList(job.text(QStringLiteral("pages")), document.pageCount(), true);
    const double dpi = std::clamp(job.number(QStringLiteral("dpi"), 150), 36.0, 600.0);
    const int quality = std::clamp(int(job.number(QStringLiteral("quality"), 85)), 10, 100);

    QJsonArray outputs;
    for (size_t i = 0; i < pages.size(); ++i) {
        const pdf::Page page = document.page(pages[i]);
        const QSizeF points = page.cropBox().size();
        const double pixels = points.width() * points.height() * (dpi / 72) * (dpi / 72);
        const double pageDpi = pixels > kMaxPixels ? dpi * std::sqrt(kMaxPixels / pixels) : dpi;
        QImage image = pdf::renderAtDpi(page, pageDpi);
        if (extension == QLatin1String("jpg"))
            image = image.convertToFormat(QImage::Format_RGB888);
        QImageWriter writer(job.outputPath(static_cast<int>(i)), format);
        if (extension == QLatin1String("jpg"))
            writer.setQuality(quality);
        if (!writer.write(image))
            throw ToolFailure(QStringLiteral("writeFailed"));
        outputs.append(QJsonObject{{QStringLiteral("name"), job.baseName(0) + QStringLiteral("-") +
                                                                QString::number(pages[i] + 1) +
                                                                QStringLiteral(".") + extension}});
        job.progress(0, 1, double(i + 1) / double(pages.size()));
    }
    return outputs;
}

} // namespace

void addImageTools(std::map<QString, ToolRun>& tools)
{
    tools[QStringLiteral("pdf-to-jpg")] = [](ToolJob& job) {
        return pagesAsPictures(job, "jpeg", QStringLiteral("jpg"));
    };
    tools[QStringLiteral("pdf-to-png")] = [](ToolJob& job) {
        return pagesAsPictures(job, "png", QStringLiteral("png"));
    };
}

} // namespace parvel
