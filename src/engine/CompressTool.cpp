// Making a PDF smaller: its pictures are resampled down to the chosen resolution and written as
// JPEG at the chosen quality, its embedded fonts are stored in fewer bytes, then the whole file
// is rewritten with object streams and every stream deflated. A result that is not smaller than
// its input is replaced by the input itself.
#include "engine/FontPacking.h"
#include "engine/PictureScaler.h"
#include "engine/QpdfFiles.h"
#include "engine/ToolJob.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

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
#include <optional>
#include <set>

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

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}

// The quantisation table N. Robidoux drew up for photographs, used for both luminance and
// colour: against the JPEG standard's example tables it codes photographs about a tenth smaller
// at the same measured quality, and scans as small.
const unsigned int kPhotoTable[64] = {
    16, 16, 16,  18,  25,  37,  56,  85,  16, 17, 20,  27,  34,  40,  53,  75,
    16, 20, 24,  31,  43,  62,  91,  135, 18, 27, 31,  40,  53,  74,  106, 156,
    25, 34, 43,  53,  69,  94,  131, 189, 37, 40, 62,  74,  94,  124, 169, 238,
    56, 53, 91,  106, 131, 169, 226, 311, 85, 75, 135, 156, 189, 238, 311, 418};

// `image` (RGB888 or Grayscale8) as a JPEG at `quality` (libjpeg's scale over the table above),
// in grey when `gray`: colour at half resolution both ways (4:2:0), optimised Huffman codes and
// progressive scans, which code the same picture a few per cent smaller and every reader shows.
// Empty when libjpeg fails.
std::string jpegOf(const QImage& image, int quality, bool gray)
{
    const bool rgb = image.format() == QImage::Format_RGB888;
    if (!rgb && image.format() != QImage::Format_Grayscale8)
        return {};
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFailed;
    error.manager.emit_message = jpegQuiet;
    // libjpeg grows this buffer as it writes; it is ours to free, also after a failure.
    struct {
        unsigned char* data = nullptr;
        unsigned long size = 0;
    } written;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(written.data);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &written.data, &written.size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = rgb ? 3 : 1;
    info.in_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    if (gray && rgb)
        jpeg_set_colorspace(&info, JCS_GRAYSCALE); // libjpeg takes the grey from the colours
    const int scale = jpeg_quality_scaling(quality);
    jpeg_add_quant_table(&info, 0, kPhotoTable, scale, TRUE);
    jpeg_add_quant_table(&info, 1, kPhotoTable, scale, TRUE);
    info.optimize_coding = TRUE;
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto row = const_cast<JSAMPROW>(image.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(written.data), written.size);
    std::free(written.data);
    return bytes;
}

// A JPEG picture of `channels` components and the size `full`, at the size `target`. libjpeg
// decodes it at the smallest of its eighths of the size that is still at least `target`,
// skipping most of the work of the full picture (a 300 dpi page brought to 150 dpi is decoded at
// half size directly), and hands its rows one by one to the scaler, so that only the smaller
// picture is held. A null image when libjpeg can't decode it as such.
QImage decodeJpeg(const unsigned char* data, size_t size, int channels, QSize full, QSize target)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFailed;
    error.manager.emit_message = jpegQuiet;
    // Made before the jump point, so that a failure's jump back lets them go as usual.
    struct {
        std::optional<PictureScaler> scaler;
        std::vector<unsigned char> line;
    } rows;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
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
    rows.scaler.emplace(QSize(int(info.output_width), int(info.output_height)), target, channels);
    rows.line.resize(size_t(info.output_width) * size_t(channels));
    while (info.output_scanline < info.output_height) {
        // At the size it keeps, a row is decoded straight into the picture.
        unsigned char* const direct = rows.scaler->rowBuffer();
        JSAMPROW row = direct ? direct : rows.line.data();
        jpeg_read_scanlines(&info, &row, 1);
        rows.scaler->addRow(row);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return rows.scaler->take();
}

bool isPlainJpeg(QPDFObjectHandle dict)
{
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() == 1)
        filter = filter.getArrayItem(0);
    return filter.isNameAndEquals("/DCTDecode") && !dict.hasKey("/DecodeParms");
}

// Hands a picture's decoded bytes to a scaler a row at a time.
class RowsToScaler : public Pipeline {
public:
    RowsToScaler(PictureScaler& scaler, size_t rowBytes)
        : Pipeline("picture rows", nullptr), m_scaler(scaler), m_row(rowBytes)
    {
    }
    void write(unsigned char const* data, size_t length) override
    {
        while (length > 0 && !m_scaler.complete()) {
            // At the size it keeps, rows are gathered straight in the picture.
            unsigned char* const direct = m_scaler.rowBuffer();
            unsigned char* const row = direct ? direct : m_row.data();
            const size_t take = std::min(length, m_row.size() - m_filled);
            std::memcpy(row + m_filled, data, take);
            m_filled += take;
            data += take;
            length -= take;
            if (m_filled == m_row.size()) {
                m_scaler.addRow(row);
                m_filled = 0;
            }
        }
    }
    void finish() override {}

private:
    PictureScaler& m_scaler;
    std::vector<unsigned char> m_row;
    size_t m_filled = 0;
};

// Whether qpdf decodes every filter of the stream (JPEG 2000, JBIG2 and fax it doesn't).
bool qpdfDecodes(QPDFObjectHandle dict)
{
    static const std::set<std::string> known{
        "/FlateDecode", "/Fl",  "/LZWDecode",      "/LZW", "/ASCII85Decode", "/A85",
        "/ASCIIHexDecode", "/AHx", "/RunLengthDecode", "/RL",  "/DCTDecode",     "/DCT"};
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isNull())
        return true;
    std::vector<QPDFObjectHandle> filters =
        filter.isArray() ? filter.getArrayAsVector() : std::vector<QPDFObjectHandle>{filter};
    return std::all_of(filters.begin(), filters.end(), [](QPDFObjectHandle f) {
        return f.isName() && known.count(f.getName()) > 0;
    });
}

// The picture's pixels as drawn by any reader, decoded through qpdf and brought to `target` as
// they come, so that the whole picture is never held; a null image when qpdf can't decode it or
// it holds fewer rows than it says.
QImage decodeByQpdf(QPDFObjectHandle stream, long long width, long long height, int channels,
                    QSize target)
{
    if (!qpdfDecodes(stream.getDict()))
        return {};
    PictureScaler scaler(QSize(int(width), int(height)), target, channels);
    RowsToScaler rows(scaler, size_t(width) * size_t(channels));
    try {
        bool decoded = false;
        if (!stream.pipeStreamData(&rows, &decoded, 0, qpdf_dl_all, true) || !decoded)
            return {};
    } catch (const std::exception&) {
        return {};
    }
    return scaler.take();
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
    // One picture at a time, never whole at its full size: its stored bytes, and its pixels at
    // the smaller size, made as the decoder goes.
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
        image = decodeByQpdf(stream, width, height, channels, target);
    if (image.isNull())
        return false;
    const bool toGray = settings.grayscale && channels == 3;
    std::string jpeg = jpegOf(image, settings.quality, toGray);
    const QSize written = image.size();
    image = QImage();
    // Re-encoding a JPEG that keeps its size costs quality; it must win clearly to be worth it.
    const bool resampled = target != QSize(int(width), int(height));
    if (jpeg.empty() || double(jpeg.size()) >= double(before) * (resampled || toGray ? 1.0 : 0.9))
        return false;

    stream.replaceStreamData(jpeg, QPDFObjectHandle::newName("/DCTDecode"),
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
