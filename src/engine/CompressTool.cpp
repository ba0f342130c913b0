// Making a PDF smaller: its pictures are resampled down to the chosen resolution and written as
// JPEG at the chosen quality, then the whole file is rewritten with object streams and every
// stream deflated. A result that is not smaller than its input is replaced by the input itself.
#include "engine/QpdfFiles.h"
#include "engine/ToolJob.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <map>

namespace parvel {

namespace {

struct CompressSettings {
    double dpi = 150;
    int quality = 70;
    bool grayscale = false;
};

// One picture of the document and the largest page it is drawn on. A picture is never drawn
// bigger than its page, so pixels over the page's size in inches is the lowest resolution it
// can have: resampling to that never goes below the chosen resolution.
struct Picture {
    QPDFObjectHandle stream;
    double pageWidthInches = 0;
    double pageHeightInches = 0;
};

int channelsOf(QPDFObjectHandle colorSpace)
{
    if (colorSpace.isName()) {
        if (colorSpace.getName() == "/DeviceRGB")
            return 3;
        if (colorSpace.getName() == "/DeviceGray")
            return 1;
        return 0;
    }
    // An ICC profile with one or three components reads like grey or RGB.
    if (colorSpace.isArray() && colorSpace.getArrayNItems() == 2 &&
        colorSpace.getArrayItem(0).isNameAndEquals("/ICCBased") &&
        colorSpace.getArrayItem(1).isStream()) {
        QPDFObjectHandle n = colorSpace.getArrayItem(1).getDict().getKey("/N");
        if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3))
            return static_cast<int>(n.getIntValue());
    }
    return 0;
}

// Pictures this tool can rewrite without changing how they look: 8-bit grey or RGB, no
// colour-key or stencil masking and no decode ranges, which a lossy rewrite would break.
bool canRewrite(QPDFObjectHandle dict)
{
    if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue())
        return false;
    if (!dict.getKey("/BitsPerComponent").isInteger() ||
        dict.getKey("/BitsPerComponent").getIntValue() != 8)
        return false;
    if (dict.hasKey("/Decode") || dict.getKey("/Mask").isArray())
        return false;
    return channelsOf(dict.getKey("/ColorSpace")) != 0;
}

QByteArray jpegOf(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setOptimizedWrite(true);
    if (!writer.write(image))
        return {};
    return bytes;
}

// Rewrites one picture when that makes it smaller; answers whether it did.
bool rewritePicture(const Picture& picture, const CompressSettings& settings)
{
    QPDFObjectHandle stream = picture.stream;
    QPDFObjectHandle dict = stream.getDict();
    if (!canRewrite(dict))
        return false;
    const long long width = dict.getKey("/Width").isInteger() ? dict.getKey("/Width").getIntValue() : 0;
    const long long height =
        dict.getKey("/Height").isInteger() ? dict.getKey("/Height").getIntValue() : 0;
    if (width < 8 || height < 8 || width > 30000 || height > 30000)
        return false;
    const int channels = channelsOf(dict.getKey("/ColorSpace"));

    std::shared_ptr<Buffer> pixels;
    try {
        pixels = stream.getStreamData(qpdf_dl_all);
    } catch (const std::exception&) {
        return false; // a filter qpdf can't decode (JPEG 2000, JBIG2, fax): left as it is
    }
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
    if (!pixels || pixels->getSize() < rowBytes * static_cast<size_t>(height))
        return false;
    QImage image(pixels->getBuffer(), static_cast<int>(width), static_cast<int>(height),
                 static_cast<qsizetype>(rowBytes),
                 channels == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);

    const double dpiNow = std::min(width / std::max(picture.pageWidthInches, 0.1),
                                   height / std::max(picture.pageHeightInches, 0.1));
    QImage scaled = image;
    if (dpiNow > settings.dpi * 1.05) {
        const double factor = settings.dpi / dpiNow;
        scaled = image.scaled(std::max(1, int(std::lround(width * factor))),
                              std::max(1, int(std::lround(height * factor))), Qt::IgnoreAspectRatio,
                              Qt::SmoothTransformation);
    }
    const bool toGray = settings.grayscale && channels == 3;
    if (toGray)
        scaled = scaled.convertToFormat(QImage::Format_Grayscale8);
    else
        scaled = scaled.copy(); // detach from qpdf's buffer before it goes

    const QByteArray jpeg = jpegOf(scaled, settings.quality);
    const size_t before = stream.getRawStreamData()->getSize();
    // Re-encoding a JPEG that keeps its size costs quality; it must win clearly to be worth it.
    const bool resampled = scaled.size() != image.size();
    if (jpeg.isEmpty() || double(jpeg.size()) >= double(before) * (resampled || toGray ? 1.0 : 0.9))
        return false;

    stream.replaceStreamData(jpeg.toStdString(), QPDFObjectHandle::newName("/DCTDecode"),
                             QPDFObjectHandle::newNull());
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(scaled.width()));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(scaled.height()));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    if (toGray)
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    return true;
}

std::map<QPDFObjGen, Picture> picturesOf(QPDF& pdf)
{
    std::map<QPDFObjGen, Picture> pictures;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        const QPDFObjectHandle::Rectangle box = page.getMediaBox().getArrayAsRectangle();
        const double widthInches = std::abs(box.urx - box.llx) / 72.0;
        const double heightInches = std::abs(box.ury - box.lly) / 72.0;
        page.forEachImage(true, [&](QPDFObjectHandle& image, QPDFObjectHandle&, const std::string&) {
            Picture& picture = pictures[image.getObjGen()];
            picture.stream = image;
            picture.pageWidthInches = std::max(picture.pageWidthInches, widthInches);
            picture.pageHeightInches = std::max(picture.pageHeightInches, heightInches);
        });
    }
    return pictures;
}

QJsonArray compressPdf(ToolJob& job)
{
    CompressSettings settings;
    settings.dpi = std::clamp(job.number(QStringLiteral("dpi"), 150), 36.0, 600.0);
    settings.quality = std::clamp(int(job.number(QStringLiteral("quality"), 70)), 10, 100);
    settings.grayscale = job.flag(QStringLiteral("grayscale"), false);

    QJsonArray outputs;
    const int files = static_cast<int>(job.inputs.size());
    for (int i = 0; i < files; ++i) {
        auto pdf = openQpdf(job.inputs[i], job.text(QStringLiteral("password")));
        const auto pictures = picturesOf(*pdf);
        int done = 0;
        for (const auto& [objGen, picture] : pictures) {
            rewritePicture(picture, settings);
            job.progress(i, files, 0.9 * ++done / double(pictures.size()));
        }
        const QString output = job.outputPath(i);
        writeQpdf(*pdf, output);
        // Never hand back a bigger file than the one that came in.
        if (QFileInfo(output).size() >= QFileInfo(job.inputs[i]).size()) {
            QFile::remove(output);
            QFile::copy(job.inputs[i], output);
        }
        outputs.append(QJsonObject{{QStringLiteral("name"), QFileInfo(job.inputs[i]).fileName()}});
        job.progress(i, files, 1.0);
    }
    return outputs;
}

} // namespace

void addCompressTool(std::map<QString, ToolRun>& tools)
{
    tools[QStringLiteral("compress-pdf")] = compressPdf;
}

} // namespace parvel
