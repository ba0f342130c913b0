// Making a PDF smaller: its pictures are resampled down to the chosen resolution and written as
// JPEG at the chosen quality, its embedded fonts are stored in fewer bytes, then the whole file
// is rewritten with object streams and every stream deflated. A result that is not smaller than
// its input is replaced by the input itself.
#include "engine/FontPacking.h"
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

#include <cstdio> // before jpeglib.h, which uses FILE
#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <map>

namespace parvel {

namespace {

struct CompressSettings {
    double dpi = 150;
    int quality = 70;
    bool grayscale = false;
};

// One picture of the document and the largest size it is drawn at, in inches.
struct Picture {
    QPDFObjectHandle stream;
    double widthInches = 0;
    double heightInches = 0;
    bool placed = false; // the size comes from the content, not from the page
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
    // Progressive scans code the same picture a few per cent smaller, and every reader shows them.
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        return {};
    return bytes;
}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}

// A JPEG picture of `channels` components and the size `full` decoded at the smallest of
// libjpeg's eighths of its size that is still at least `target`: the decoder then skips most of
// the work and memory of the full picture (a 300 dpi page brought to 150 dpi is decoded at half
// size directly). A null image when libjpeg can't decode it as such.
QImage decodeJpeg(const unsigned char* data, size_t size, int channels, QSize full, QSize target)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFailed;
    error.manager.emit_message = jpegQuiet;
    unsigned char* volatile pixels = nullptr;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(pixels);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (info.num_components != channels || (channels != 1 && channels != 3) ||
        QSize(int(info.image_width), int(info.image_height)) != full) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    info.out_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    unsigned eighths = 8;
    while (eighths > 1 && (info.image_width * (eighths - 1) + 7) / 8 >= unsigned(target.width()) &&
           (info.image_height * (eighths - 1) + 7) / 8 >= unsigned(target.height()))
        --eighths;
    info.scale_num = eighths;
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    // QImage wants every row on a 32-bit boundary.
    const size_t stride = (size_t(info.output_width) * size_t(channels) + 3) & ~size_t(3);
    pixels = static_cast<unsigned char*>(std::malloc(stride * info.output_height));
    if (!pixels) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    const int outWidth = int(info.output_width);
    const int outHeight = int(info.output_height);
    jpeg_destroy_decompress(&info);
    unsigned char* owned = pixels;
    return QImage(owned, outWidth, outHeight, qsizetype(stride),
                  channels == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8, std::free,
                  owned);
}

bool isPlainJpeg(QPDFObjectHandle dict)
{
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() == 1)
        filter = filter.getArrayItem(0);
    return filter.isNameAndEquals("/DCTDecode") && !dict.hasKey("/DecodeParms");
}

// The picture's pixels as drawn by any reader, decoded through qpdf (every filter but the
// image-only ones it doesn't know); a null image when it can't.
QImage decodeByQpdf(QPDFObjectHandle stream, long long width, long long height, int channels)
{
    std::shared_ptr<Buffer> pixels;
    try {
        pixels = stream.getStreamData(qpdf_dl_all);
    } catch (const std::exception&) {
        return {}; // a filter qpdf can't decode (JPEG 2000, JBIG2, fax): left as it is
    }
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
    if (!pixels || pixels->getSize() < rowBytes * static_cast<size_t>(height))
        return {};
    // The image reads qpdf's buffer in place (no second copy of a large picture) and lets it go
    // when the image goes.
    auto* keep = new std::shared_ptr<Buffer>(std::move(pixels));
    return QImage(
        (*keep)->getBuffer(), static_cast<int>(width), static_cast<int>(height),
        static_cast<qsizetype>(rowBytes),
        channels == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8,
        [](void* kept) { delete static_cast<std::shared_ptr<Buffer>*>(kept); }, keep);
}

// Rewrites one picture when that makes it smaller; answers whether it did.
bool rewritePicture(const Picture& picture, const CompressSettings& settings)
{
    QPDFObjectHandle stream = picture.stream;
    QPDFObjectHandle dict = stream.getDict();
    if (!canRewrite(dict))
        return false;
    const long long width =
        dict.getKey("/Width").isInteger() ? dict.getKey("/Width").getIntValue() : 0;
    const long long height =
        dict.getKey("/Height").isInteger() ? dict.getKey("/Height").getIntValue() : 0;
    if (width < 8 || height < 8 || width > 30000 || height > 30000)
        return false;
    const int channels = channelsOf(dict.getKey("/ColorSpace"));

    const double dpiNow = std::min(width / std::max(picture.widthInches, 0.1),
                                   height / std::max(picture.heightInches, 0.1));
    const double factor = dpiNow > settings.dpi * 1.05 ? settings.dpi / dpiNow : 1.0;
    const QSize target(std::max(1, int(std::lround(width * factor))),
                       std::max(1, int(std::lround(height * factor))));
    // One picture's buffers at a time, each let go as soon as the next step has what it needs:
    // the stored bytes, the decoded pixels, the resampled ones.
    size_t before = 0;
    QImage image;
    if (isPlainJpeg(dict)) {
        const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
        before = raw->getSize();
        image = decodeJpeg(raw->getBuffer(), raw->getSize(), channels,
                           QSize(int(width), int(height)), target);
    } else {
        QPDFObjectHandle length = dict.getKey("/Length");
        before = length.isInteger() && length.getIntValue() > 0
                     ? static_cast<size_t>(length.getIntValue())
                     : stream.getRawStreamData()->getSize();
    }
    if (image.isNull())
        image = decodeByQpdf(stream, width, height, channels);
    if (image.isNull())
        return false;
    QImage scaled = image.size() == target ? image
                                           : image.scaled(target, Qt::IgnoreAspectRatio,
                                                          Qt::SmoothTransformation);
    image = QImage();
    const bool toGray = settings.grayscale && channels == 3;
    if (toGray)
        scaled = scaled.convertToFormat(QImage::Format_Grayscale8);

    QByteArray jpeg = jpegOf(scaled, settings.quality);
    const QSize written = scaled.size();
    scaled = QImage();
    // Re-encoding a JPEG that keeps its size costs quality; it must win clearly to be worth it.
    const bool resampled = target != QSize(int(width), int(height));
    if (jpeg.isEmpty() || double(jpeg.size()) >= double(before) * (resampled || toGray ? 1.0 : 0.9))
        return false;

    const std::string encoded = jpeg.toStdString();
    jpeg = QByteArray();
    stream.replaceStreamData(encoded, QPDFObjectHandle::newName("/DCTDecode"),
                             QPDFObjectHandle::newNull());
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(written.width()));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(written.height()));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    if (toGray)
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    return true;
}

// An affine transform in the PDF's row-vector convention.
struct Transform {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // This transform applied after `m`, the way "cm" and a form's /Matrix act on the CTM.
    Transform after(const Transform& m) const
    {
        return {m.a * a + m.b * c, m.a * b + m.b * d,     m.c * a + m.d * c,
                m.c * b + m.d * d, m.e * a + m.f * c + e, m.e * b + m.f * d + f};
    }
};

Transform transformOf(std::vector<QPDFObjectHandle> numbers)
{
    double v[6] = {1, 0, 0, 1, 0, 0};
    for (size_t i = 0; i < 6 && i < numbers.size(); ++i)
        if (numbers[i].isNumber())
            v[i] = numbers[i].getNumericValue();
    return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Follows a content stream's transforms to the size, in inches, at which each picture is drawn
// (its largest use), looking into form XObjects.
class PlacementFinder : public QPDFObjectHandle::ParserCallbacks {
public:
    PlacementFinder(std::map<QPDFObjGen, Picture>& pictures, QPDFObjectHandle resources,
                    Transform ctm, int depth)
        : m_pictures(pictures), m_resources(resources), m_ctm(ctm), m_depth(depth)
    {
    }

    void handleObject(QPDFObjectHandle object) override
    {
        if (!object.isOperator()) {
            m_operands.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            m_saved.push_back(m_ctm);
        } else if (op == "Q") {
            if (!m_saved.empty()) {
                m_ctm = m_saved.back();
                m_saved.pop_back();
            }
        } else if (op == "cm" && m_operands.size() == 6) {
            m_ctm = m_ctm.after(transformOf(m_operands));
        } else if (op == "Do" && m_operands.size() == 1 && m_operands[0].isName()) {
            draw(m_operands[0].getName());
        }
        m_operands.clear();
    }
    void handleEOF() override {}

private:
    void draw(const std::string& name)
    {
        if (!m_resources.isDictionary())
            return;
        QPDFObjectHandle xobjects = m_resources.getKey("/XObject");
        if (!xobjects.isDictionary())
            return;
        QPDFObjectHandle xobject = xobjects.getKey(name);
        if (!xobject.isStream())
            return;
        QPDFObjectHandle dict = xobject.getDict();
        if (dict.getKey("/Subtype").isNameAndEquals("/Image")) {
            Picture& picture = m_pictures[xobject.getObjGen()];
            picture.stream = xobject;
            picture.widthInches =
                std::max(picture.widthInches, std::hypot(m_ctm.a, m_ctm.b) / 72.0);
            picture.heightInches =
                std::max(picture.heightInches, std::hypot(m_ctm.c, m_ctm.d) / 72.0);
            picture.placed = true;
        } else if (dict.getKey("/Subtype").isNameAndEquals("/Form") && m_depth < 8) {
            QPDFObjectHandle matrix = dict.getKey("/Matrix");
            const Transform inner =
                matrix.isArray() ? m_ctm.after(transformOf(matrix.getArrayAsVector())) : m_ctm;
            QPDFObjectHandle resources = dict.getKey("/Resources");
            PlacementFinder nested(m_pictures, resources.isDictionary() ? resources : m_resources,
                                   inner, m_depth + 1);
            QPDFPageObjectHelper(xobject).parseContents(&nested);
        }
    }

    std::map<QPDFObjGen, Picture>& m_pictures;
    QPDFObjectHandle m_resources;
    Transform m_ctm;
    int m_depth;
    std::vector<Transform> m_saved;
    std::vector<QPDFObjectHandle> m_operands;
};

// Every picture of the document with the largest size it is drawn at. A picture whose use the
// content can't tell (a content stream that doesn't parse) gets its page's size: no picture is
// drawn bigger than its page, so that can only under-estimate its resolution, never reduce it
// below the one asked for.
std::map<QPDFObjGen, Picture> picturesOf(QPDF& pdf)
{
    std::map<QPDFObjGen, Picture> pictures;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::map<QPDFObjGen, Picture> placed;
        try {
            PlacementFinder finder(placed, page.getAttribute("/Resources", false), {}, 0);
            page.parseContents(&finder);
        } catch (const std::exception&) {
            placed.clear();
        }
        const QPDFObjectHandle::Rectangle box = page.getMediaBox().getArrayAsRectangle();
        const double widthInches = std::abs(box.urx - box.llx) / 72.0;
        const double heightInches = std::abs(box.ury - box.lly) / 72.0;
        page.forEachImage(true, [&](QPDFObjectHandle& image, QPDFObjectHandle&,
                                    const std::string&) {
            const auto found = placed.find(image.getObjGen());
            const bool known = found != placed.end() && found->second.placed;
            Picture& picture = pictures[image.getObjGen()];
            picture.stream = image;
            picture.widthInches =
                std::max(picture.widthInches, known ? found->second.widthInches : widthInches);
            picture.heightInches =
                std::max(picture.heightInches, known ? found->second.heightInches : heightInches);
        });
    }
    return pictures;
}

// Writes `input` with its pictures rewritten by `settings` to `output`; `progress` takes the
// fraction done.
void compressFile(const QString& input, const QString& output, const QString& password,
                  const CompressSettings& settings, const std::function<void(double)>& progress)
{
    auto pdf = openQpdf(input, password);
    const auto pictures = picturesOf(*pdf);
    int done = 0;
    for (const auto& [objGen, picture] : pictures) {
        rewritePicture(picture, settings);
        progress(0.9 * ++done / double(pictures.size()));
    }
    packFonts(*pdf, input, password);
    writeQpdf(*pdf, output);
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
        const QString output = job.outputPath(i);
        compressFile(job.inputs[i], output, job.text(QStringLiteral("password")), settings,
                     [&](double frac) { job.progress(i, files, frac); });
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

// Makes a file fit under a size: the gentlest setting of a ladder from light to heavy that gets
// there wins. When even the heaviest can't, the run fails rather than hand back a file larger
// than asked for.
QJsonArray compressToSize(ToolJob& job)
{
    const double megabytes = job.number(QStringLiteral("targetSize"), 1);
    if (!(megabytes > 0))
        throw ToolFailure(QStringLiteral("badSize"));
    const auto target = static_cast<qint64>(megabytes * 1024 * 1024);
    const bool grayscale = job.flag(QStringLiteral("grayscale"), false);
    const QString input = job.inputs.value(0);
    const QString output = job.outputPath(0);
    const QString name = QFileInfo(input).fileName();
    if (QFileInfo(input).size() <= target) {
        openQpdf(input, job.text(QStringLiteral("password"))); // still a PDF we can read
        if (!QFile::copy(input, output))
            throw ToolFailure(QStringLiteral("writeFailed"));
        return {QJsonObject{{QStringLiteral("name"), name}}};
    }
    static const CompressSettings ladder[] = {
        {220, 85, false}, {150, 70, false}, {120, 60, false}, {96, 50, false},
        {72, 40, false},  {50, 30, false},  {36, 20, false},
    };
    const int steps = static_cast<int>(std::size(ladder));
    for (int step = 0; step < steps; ++step) {
        CompressSettings settings = ladder[step];
        settings.grayscale = grayscale;
        QFile::remove(output);
        compressFile(input, output, job.text(QStringLiteral("password")), settings,
                     [&](double frac) { job.progress(0, 1, (step + frac) / steps); });
        if (QFileInfo(output).size() <= target)
            return {QJsonObject{{QStringLiteral("name"), name}}};
    }
    QFile::remove(output);
    throw ToolFailure(QStringLiteral("targetTooSmall"));
}

} // namespace

void addCompressTool(std::map<QString, ToolRun>& tools)
{
    tools[QStringLiteral("compress-pdf")] = compressPdf;
    tools[QStringLiteral("compress-pdf-to-size")] = compressToSize;
}

} // namespace parvel
