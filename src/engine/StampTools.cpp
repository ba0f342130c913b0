// Putting something on every chosen page: a text watermark or a picture. Both are drawn with
// new content on the page itself (qpdf), upright as the page is shown whatever its rotation,
// and leave the page's own content untouched.
#include "engine/QpdfFiles.h"
#include "engine/ToolJob.h"
#include "pdf/Base14Metrics.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QStringEncoder>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>
#include <numbers>

namespace parvel {

namespace {

// A number as PDF content streams accept it: the 'f' format keeps very small values from being
// written with an exponent, which PDF has no syntax for, and the decimal point stays a dot in any
// locale. Four decimals are kept, so 28.34646 becomes 28.3465.
std::string num(double v)
{
    return QByteArray::number(v, 'f', 4).toStdString();
}

// Where a page is shown: its crop box and rotation, and the shown size.
struct Shown {
    // In the page's own unturned coordinates. A PDF rectangle may name its corners in either
    // order, so sizes are taken with abs() and the lower left corner with min().
    QPDFObjectHandle::Rectangle box;
    // Clockwise, and after the constructor one of 0, 90, 180 or 270, which is what the switch in
    // matrix() relies on.
    int rotate = 0;
    double width = 0, height = 0;

    explicit Shown(QPDFPageObjectHelper page)
    {
        // The box is only read here, so neither flag asks for a copy to be put on the page.
        box = page.getCropBox(false, false).getArrayAsRectangle();
        // Rotation can be inherited from the page tree; getAttribute follows that, where a plain
        // key lookup on the page would miss it.
        QPDFObjectHandle r = page.getAttribute("/Rotate", false);
        // Brings any integer into 0 to 270 in steps of 90: -90 gives 270, 450 gives 90, and an odd
        // 100 is rounded down to 90. The second % is needed because C++ keeps the sign of a
        // negative remainder. A missing or non-integer value counts as unturned.
        rotate = r.isInteger() ? int(((r.getIntValue() % 360) + 360) % 360) / 90 * 90 : 0;
        const double w = std::abs(box.urx - box.llx), h = std::abs(box.ury - box.lly);
        // A quarter turn swaps the sides: a 600 × 800 box with rotation 90 is shown 800 wide and
        // 600 high.
        width = rotate % 180 ? h : w;
        height = rotate % 180 ? w : h;
    }

    // The "cm" that puts the origin at (x, y) of the shown page (y up) and turns the axes by
    // `degrees` counter-clockwise as the page is shown.
    std::string matrix(double x, double y, double degrees) const
    {
        // These are the sides of the unturned box, not the shown width and height, because the
        // result is in the page's own coordinates.
        const double w = std::abs(box.urx - box.llx), h = std::abs(box.ury - box.lly);
        double ux = x, uy = y;
        // Maps a shown point back to the unturned page. With a 600 × 800 box and rotation 90, the
        // shown lower left corner (0, 0) becomes (600, 0), the unturned lower right corner, which
        // the clockwise turn brings to the lower left.
        switch (rotate) {
        case 90:
            ux = w - y;
            uy = x;
            break;
        case 180:
            ux = w - x;
            uy = h - y;
            break;
        case 270:
            ux = y;
            uy = h - x;
            break;
        default:
            break;
        }
        // The viewer turns the page clockwise by its rotation; turning the drawing the other
        // way first shows it upright.
        const double a = (degrees + rotate) * std::numbers::pi / 180;
        // The box's lower left corner is added last because a crop box need not start at (0, 0);
        // without it the drawing would shift on cropped pages.
        return num(std::cos(a)) + " " + num(std::sin(a)) + " " + num(-std::sin(a)) + " " +
               num(std::cos(a)) + " " + num(std::min(box.llx, box.urx) + ux) + " " +
               num(std::min(box.lly, box.ury) + uy) + " cm\n";
    }
};

// Adds a resource of `kind` ("/Font", "/XObject", "/ExtGState") under a name the page doesn't
// use yet, and answers the name.
std::string addResource(QPDFPageObjectHelper& page, const char* kind, const std::string& prefix,
                        QPDFObjectHandle value)
{
    // Asks for a copy of the page's own when the dictionary is shared or inherited, so that the
    // new name doesn't turn up on other pages.
    QPDFObjectHandle resources = page.getAttribute("/Resources", true);
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", resources);
    }
    if (!resources.getKey(kind).isDictionary())
        resources.replaceKey(kind, QPDFObjectHandle::newDictionary());
    else if (resources.getKey(kind).isIndirect()) // shared with other pages: copy before adding
        resources.replaceKey(kind, resources.getKey(kind).shallowCopy());
    // The search starts at 0 and counts up past names in use: "/PvWmF" becomes "/PvWmF0", or
    // "/PvWmF1" on a page that already has the first.
    int suffix = 0;
    const std::string name = resources.getUniqueResourceName(prefix, suffix);
    resources.getKey(kind).replaceKey(name, value);
    return name;
}

// Draws `content` over the page's own content (wrapped so that its graphics state can't leak),
// or under it.
void drawOnPage(QPDF& pdf, QPDFPageObjectHelper& page, const std::string& content, bool under)
{
    // Placed before the page's content, the drawing is covered by whatever the page paints later.
    // Its own q and Q restore the graphics state, so the page's content starts as it did before.
    if (under) {
        page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n" + content + "Q\n"), true);
        return;
    }
    // The q goes in front of the old content and its matching Q opens the appended stream. Both
    // are needed: a matrix or clip the page leaves set would otherwise move or hide the drawing.
    page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
    page.addPageContents(QPDFObjectHandle::newStream(&pdf, "Q\nq\n" + content + "Q\n"), false);
}

// An indirect object, so the pages of one document can refer to the same state. It belongs to that
// document and must be made anew for another.
QPDFObjectHandle opacityState(QPDF& pdf, double opacity)
{
    QPDFObjectHandle state = QPDFObjectHandle::newDictionary();
    state.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
    // /ca is for fills and pictures, /CA for strokes; setting both gives the same opacity however
    // the content paints.
    state.replaceKey("/ca", QPDFObjectHandle::newReal(opacity, 3));
    state.replaceKey("/CA", QPDFObjectHandle::newReal(opacity, 3));
    return pdf.makeIndirectObject(state);
}

// A PDF string literal of the text in the font's WinAnsi encoding; characters it lacks
// become "?".
std::string winAnsiLiteral(const QString& text)
{
    QStringEncoder encoder("windows-1252", QStringConverter::Flag::Default);
    QByteArray bytes;
    if (encoder.isValid()) {
        // Encoding one character at a time confines a failure to that character, so the rest of
        // the text survives. Resetting the state keeps an error from spoiling the next one.
        for (const QChar ch : text) {
            const QByteArray one = encoder.encode(QString(ch));
            bytes += encoder.hasError() || one.size() != 1 ? QByteArray("?") : one;
            encoder.resetState();
        }
    } else {
        // Without the codec, codes below 256 are written as they are. That agrees with WinAnsi
        // except for 0x80 to 0x9F, so the euro sign (U+20AC) becomes "?" here though the codec
        // could encode it.
        for (const QChar ch : text)
            bytes += ch.unicode() < 256 ? char(ch.unicode()) : '?';
    }
    std::string out = "(";
    for (const char c : bytes) {
        // Brackets and backslashes have a meaning inside a PDF string; "a(b" must go out as
        // "(a\(b)" or the string would not end where it should.
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

QColor colourOption(const ToolJob& job, const QString& key, const QColor& fallback)
{
    const QColor colour = QColor::fromString(job.text(key));
    return colour.isValid() ? colour : fallback;
}

QJsonArray watermarkPdf(ToolJob& job)
{
    // Line breaks and runs of spaces become single spaces, because the text is drawn with one Tj,
    // which doesn't break lines. Text of spaces alone ends up empty and is refused.
    const QString text = job.text(QStringLiteral("text")).simplified();
    if (text.isEmpty())
        throw ToolFailure(QStringLiteral("textRequired"));
    const double size = std::clamp(job.number(QStringLiteral("fontSize"), 60), 4.0, 400.0);
    const double opacity = std::clamp(job.number(QStringLiteral("opacity"), 30), 0.0, 100.0) / 100;
    const double angle = std::clamp(job.number(QStringLiteral("angle"), 45), -180.0, 180.0);
    const QColor colour = colourOption(job, QStringLiteral("color"), QColor(0x80, 0x80, 0x80));
    const bool under = job.text(QStringLiteral("layer")) == QLatin1String("under");
    const QString fontName = QStringLiteral("Helvetica-Bold");
    // Measured at the final font size, so half of it moves the text's start left of the page's
    // middle. The name must match the /BaseFont below, or the centring would be off.
    const double width = pdf::base14Widths(fontName, {text}, size).at(0);
    const std::string literal = winAnsiLiteral(text);
    const QString pages = job.text(QStringLiteral("pages"));

    return eachInput(job, [&](QPDF& pdf) {
        // Made inside the callback because objects belong to one document; the chosen pages of
        // that document then share it. The font is one of PDF's standard 14 and is not embedded.
        QPDFObjectHandle font = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold "
                                    "/Encoding /WinAnsiEncoding >>"));
        QPDFObjectHandle state = opacityState(pdf, opacity);
        auto all = pagesOf(pdf);
        for (const int i : parsePageList(pages, static_cast<int>(all.size()), true)) {
            QPDFPageObjectHelper& page = all[static_cast<size_t>(i)];
            const Shown shown(page);
            const std::string fontKey = addResource(page, "/Font", "/PvWmF", font);
            const std::string stateKey = addResource(page, "/ExtGState", "/PvWmS", state);
            // The text's middle sits on the middle of the page.
            const std::string content =
                stateKey + " gs\n" + shown.matrix(shown.width / 2, shown.height / 2, angle) +
                num(colour.redF()) + " " + num(colour.greenF()) + " " + num(colour.blueF()) +
                " rg\nBT\n" + fontKey + " " + num(size) + " Tf\n" + num(-width / 2) + " " +
                num(-size * 0.35) + " Td\n" + literal + " Tj\nET\n";
            // The baseline was set 0.35 of the font size below the middle, 21 points at size 60,
            // so that the letters rather than their baseline are centred.
            drawOnPage(pdf, page, content, under);
        }
    });
}

// The colour components of a baseline or progressive JPEG, from its frame header; 0 when
// the bytes are not such a JPEG.
int jpegComponents(const QByteArray& bytes)
{
    if (!bytes.startsWith("\xFF\xD8"))
        return 0;
    int at = 2;
    // Byte at + 9 is the furthest one read in a round, so this bound covers every read below, also
    // in a truncated file.
    while (at + 9 < bytes.size()) {
        if (uchar(bytes[at]) != 0xFF)
            return 0;
        const uchar marker = uchar(bytes[at + 1]);
        const int length = (uchar(bytes[at + 2]) << 8) | uchar(bytes[at + 3]);
        // In a frame header the marker and length take 4 bytes, precision 1, height and width 2
        // each, which puts the component count at offset 9.
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)
            return uchar(bytes[at + 9]);
        // At the end of the image or the start of the scan there is no frame header left to find,
        // and scan data can't be walked as segments.
        if (marker == 0xD9 || marker == 0xDA)
            return 0;
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // is followed by one at 20.
        at += 2 + length;
    }
    return 0;
}

// The picture as an image XObject: a JPEG in grey or RGB goes in as it is, anything else as
// deflated RGB with its transparency as a soft mask.
QPDFObjectHandle pictureObject(QPDF& pdf, const QString& path, QSize& pixels)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ToolFailure(QStringLiteral("badImage"));
    const QByteArray bytes = file.readAll();
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Turns the pixels as the file's orientation tag says, since a PDF viewer doesn't apply that
    // tag.
    reader.setAutoTransform(true);
    // A picture too large to be worth decoding is refused before its pixels are.
    const QSize declared = reader.size();
    // Multiplied in 64 bits, as 50,000 × 50,000 would overflow an int. A format that doesn't
    // declare its size passes here.
    if (declared.isValid() && qint64(declared.width()) * declared.height() > 100'000'000)
        throw ToolFailure(QStringLiteral("badImage"));
    // A JPEG with an orientation to apply can't go in as it is, for its stored pixels would show
    // unturned; it takes the decoded path instead.
    const bool plainJpeg =
        reader.format() == "jpeg" && reader.transformation() == QImageIOHandler::TransformationNone;
    // Decoded even when the JPEG bytes are reused: this proves the picture readable and gives its
    // size.
    QImage image = reader.read();
    if (image.isNull())
        throw ToolFailure(QStringLiteral("badImage"));
    pixels = image.size();

    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width()));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height()));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    const int components = plainJpeg ? jpegComponents(bytes) : 0;
    // Other counts, such as the 4 of a CMYK JPEG, fall through to the decoded RGB below.
    if (components == 1 || components == 3) {
        dict.replaceKey("/ColorSpace",
                        QPDFObjectHandle::newName(components == 1 ? "/DeviceGray" : "/DeviceRGB"));
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
        stream.replaceStreamData(bytes.toStdString(), QPDFObjectHandle::newName("/DCTDecode"),
                                 QPDFObjectHandle::newNull());
        // Keys are added one by one because replaceStreamData has already put the filter in the
        // stream's dictionary, and replacing that dictionary would lose it.
        for (const std::string& key : dict.getKeys())
            stream.getDict().replaceKey(key, dict.getKey(key));
        return stream;
    }
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    std::string data;
    data.reserve(size_t(rgb.width()) * rgb.height() * 3);
    // Copied row by row because QImage pads rows to 4 bytes: 5 pixels take 15 bytes of a 16-byte
    // row, and the padding would slant the picture.
    for (int y = 0; y < rgb.height(); ++y)
        data.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), size_t(rgb.width()) * 3);
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    if (image.hasAlphaChannel()) {
        const QImage alpha = image.convertToFormat(QImage::Format_Alpha8);
        std::string mask;
        for (int y = 0; y < alpha.height(); ++y)
            mask.append(reinterpret_cast<const char*>(alpha.constScanLine(y)),
                        size_t(alpha.width()));
        QPDFObjectHandle smask = QPDFObjectHandle::newStream(&pdf, mask);
        smask.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        smask.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        smask.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(alpha.width()));
        smask.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(alpha.height()));
        smask.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        smask.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
        dict.replaceKey("/SMask", smask);
    }
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, data);
    for (const std::string& key : dict.getKeys())
        stream.getDict().replaceKey(key, dict.getKey(key));
    return stream;
}

// The first input is the PDF and the second the picture. The picture is embedded once and drawn on
// the chosen pages, and the result is written after the last of them.
QJsonArray addImageToPdf(ToolJob& job)
{
    if (job.inputs.size() != 2)
        throw ToolFailure(QStringLiteral("imageRequired"));
    const double share = std::clamp(job.number(QStringLiteral("width"), 30), 1.0, 100.0) / 100;
    const double opacity = std::clamp(job.number(QStringLiteral("opacity"), 100), 0.0, 100.0) / 100;
    const QString position = job.text(QStringLiteral("position"), QStringLiteral("center"));
    // The option is in millimetres, the page in points: 10 mm become about 28.35.
    const double margin = std::max(0.0, job.number(QStringLiteral("margin"), 10)) * 72 / 25.4;

    auto pdf = openQpdf(job.inputs[0], job.text(QStringLiteral("password")));
    QSize pixels;
    QPDFObjectHandle picture = pdf->makeIndirectObject(pictureObject(*pdf, job.inputs[1], pixels));
    QPDFObjectHandle state = opacityState(*pdf, opacity);
    auto all = pagesOf(*pdf);
    for (const int i : parsePageList(job.text(QStringLiteral("pages"), QStringLiteral("1")),
                                     static_cast<int>(all.size()), true)) {
        QPDFPageObjectHelper& page = all[static_cast<size_t>(i)];
        const Shown shown(page);
        // The width is a share of the page as shown and the height follows the picture's
        // proportions: 30 % of 600 points is 180, and a 400 × 200 picture is then 90 high.
        const double w = shown.width * share;
        const double h = w * pixels.height() / std::max(1, pixels.width());
        // Centred on both axes unless the position says otherwise for one: "top-left" sets both,
        // "top" alone leaves the picture centred across. The vertical word must come first.
        double x = (shown.width - w) / 2, y = (shown.height - h) / 2;
        if (position.contains(QLatin1String("left")))
            x = margin;
        if (position.contains(QLatin1String("right")))
            x = shown.width - w - margin;
        if (position.startsWith(QLatin1String("top")))
            y = shown.height - h - margin;
        if (position.startsWith(QLatin1String("bottom")))
            y = margin;
        const std::string name = addResource(page, "/XObject", "/PvImg", picture);
        const std::string stateKey = addResource(page, "/ExtGState", "/PvImgS", state);
        // PDF draws a picture into a unit square, so the first matrix moves the origin to its
        // lower left corner and the second stretches the square to w by h. In the other order the
        // offset would be scaled too.
        drawOnPage(*pdf, page,
                   stateKey + " gs\n" + shown.matrix(x, y, 0) + num(w) + " 0 0 " + num(h) +
                       " 0 0 cm\n" + name + " Do\n",
                   false);
    }
    writeQpdf(*pdf, job.outputPath(0));
    return {named(job.baseName(0) + QStringLiteral(".pdf"))};
}

} // namespace

void addStampTools(std::map<QString, ToolRun>& tools)
{
    tools[QStringLiteral("watermark-pdf")] = watermarkPdf;
    tools[QStringLiteral("add-image-to-pdf")] = addImageToPdf;
}

} // namespace parvel
