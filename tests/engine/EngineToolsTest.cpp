// Each tool run end to end in the real worker (`parvel --engine-worker`), its outputs judged
// by independent readers: qpdf, poppler's pdftotext and pdfimages.
#include "EngineTestSupport.h"

#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Document.h"
#include "pdf/Render.h"
#include "pdf/Writer.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;
using parvel::fixtures::PdfBuilder;

namespace {

// One engine serves the whole suite, because starting a worker for every test would be slow. The
// tests share nothing else in this class: each builds its own input and reads only the outputs of
// its own runs, so they don't depend on their order.
class EngineTools : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_engine = new Engine;
        // The engine is told its command and slot count before it starts, and the wait comes last,
        // so the first test finds it ready and can read its tools and version at once.
        s_engine->setWorkerCommand(
            {QStringLiteral(PARVEL_BINARY), {QStringLiteral("--engine-worker")}});
        s_engine->setSlotCount(2);
        s_engine->start();
        QCoro::waitFor(s_engine->waitReady());
    }
    static void TearDownTestSuite()
    {
        delete s_engine;
        // Cleared so that no test can reach the deleted engine, and a repeated suite begins with a
        // new one.
        s_engine = nullptr;
    }

    // Runs a tool as the catalogue describes it, with option values given as text, the way a
    // person's entries arrive. A slug the catalogue lacks yields an empty Tool; the expectation
    // then names the cause, while the run still goes ahead and returns whatever Outcome it gets.
    static Outcome run(const QString& slug, const QStringList& files,
                       const OptionValues& options = {})
    {
        const Tool tool = catalogueTool(slug);
        EXPECT_EQ(tool.slug, slug) << "not in the catalogue";
        return runJob(*s_engine, tool, files, options);
    }

    static inline Engine* s_engine = nullptr;
};

// Returns everything the program printed, its standard output first and its error output after it,
// not interleaved as they were written. A program that can't be started leaves no text, so the
// callers' searches fail rather than pass. The wait ends after 60 seconds.
QString output(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(60000);
    // A crash has no meaningful exit code and is reported as -1.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// Asks qpdf for the number of pages. An error message isn't a number, so a file that qpdf can't
// open counts as 0 pages.
int pageCount(const QString& path, const QString& password = {})
{
    QStringList args{QStringLiteral("--show-npages"), path};
    if (!password.isEmpty())
        args.prepend(QStringLiteral("--password=") + password);
    return output(QStringLiteral("qpdf"), args).trimmed().toInt();
}

// The "Page N" labels of a file, in the order pdftotext reads them.
QStringList pageLabels(const QString& path, const QString& password = {})
{
    QStringList labels;
    for (const QString& line : fixtures::pdftotext(path, password).split(u'\n')) {
        // pdftotext may indent a line to mimic the layout, so the blanks go before the prefix is
        // compared. Lines that don't begin with "Page " are left out.
        const QString text = line.trimmed();
        if (text.startsWith(QStringLiteral("Page ")))
            labels.append(text);
    }
    return labels;
}

// Writes a file whose pages carry the labels "Page 1", "Page 2" and so on, which lets pageLabels
// tell afterwards which pages a tool kept and in what order. The name matters to tests that check
// output names, since those are derived from it.
QString numbered(int pages, const QString& name = QStringLiteral("numbered.pdf"))
{
    const QString path = PdfBuilder::tempPath(name);
    PdfBuilder().addNumberedPages(pages).writeTo(path);
    return path;
}

// A scanned-looking page: one large photo-like RGB picture over the whole letter page (300 dpi
// wide), and a line of real text, so that the text must survive the picture's rewrite.
QString scanned(const QString& name)
{
    fixtures::Image photo;
    photo.rect = {0, 0, 612, 792};
    // 1275 pixels over 612 points, which is 8.5 inches, make 150 dpi, and 1650 pixels over 11
    // inches make the same. A target of 72 dpi therefore has to shrink the picture.
    photo.pixelWidth = 1275;
    photo.pixelHeight = 1650;
    photo.rgb.resize(size_t(photo.pixelWidth) * photo.pixelHeight * 3);
    // The fixed seed makes the same picture on each run. The noise keeps the pixels from deflating
    // to almost nothing, so a JPEG has something to save.
    QRandomGenerator noise(7);
    for (int y = 0; y < photo.pixelHeight; ++y)
        for (int x = 0; x < photo.pixelWidth; ++x) {
            // Pixels are three bytes each, row after row with no padding, so pixel (x, y) begins
            // at (y × width + x) × 3.
            unsigned char* p = reinterpret_cast<unsigned char*>(photo.rgb.data()) +
                               (size_t(y) * photo.pixelWidth + x) * 3;
            const int grain = int(noise.bounded(24));
            // The grain is 0 to 23, so red stays within 200 to 229, green within 186 to 213 and
            // blue within 170 to 193. No byte can wrap around and leave a stray bright or dark
            // dot.
            p[0] = static_cast<unsigned char>(200 + grain + (x % 7));
            p[1] = static_cast<unsigned char>(190 + grain - (y % 5));
            p[2] = static_cast<unsigned char>(170 + grain);
        }
    fixtures::PageSpec page;
    page.images.push_back(photo);
    page.texts.push_back({72, 720, "Scanned invoice 4711"});
    const QString path = PdfBuilder::tempPath(name);
    PdfBuilder().addPage(page).writeTo(path);
    return path;
}

// Gives what qpdf finds wrong with a file, or an empty string when it has no complaint. The tests
// compare it with QString(), so a failed expectation prints the complaint itself.
QString checked(const QString& path, const QString& password = {})
{
    return fixtures::qpdfCheckFailure(path, password);
}

} // namespace

TEST_F(EngineTools, TheWorkerListsEveryToolOfThisBuild)
{
    // Only the presence of these tools is asked for, so further ones don't break the test. ocr-pdf
    // is not in the list because it depends on tesseract being installed, and its own test skips
    // without it.
    for (const char* slug : {"compress-pdf", "merge-pdf", "split-pdf", "extract-pdf-pages",
                             "delete-pdf-pages", "rotate-pdf", "reverse-pdf", "protect-pdf",
                             "unlock-pdf", "remove-pdf-metadata", "pdf-to-jpg", "pdf-to-png"})
        EXPECT_TRUE(s_engine->tools().contains(QString::fromLatin1(slug))) << slug;
    EXPECT_FALSE(s_engine->version().isEmpty());
}

TEST_F(EngineTools, CompressResamplesPicturesAndKeepsTheText)
{
    const QString input = scanned(QStringLiteral("scan.pdf"));
    const Outcome outcome = run(QStringLiteral("compress-pdf"), {input},
                                {{QStringLiteral("dpi"), QStringLiteral("72")},
                                 {QStringLiteral("quality"), QStringLiteral("40")}});
    // The code is printed with the failure, and the assertion ends the test before an empty output
    // list could be indexed.
    ASSERT_TRUE(outcome.ok()) << outcome.code().toStdString();
    ASSERT_EQ(outcome.outputs.size(), 1);
    const QString out = outcome.outputs[0];
    EXPECT_EQ(QFileInfo(out).fileName(), QStringLiteral("scan.pdf"));
    EXPECT_EQ(checked(out), QString());
    // Multiplying the output's size avoids a rounded division: the result must be under a fifth of
    // the input.
    EXPECT_LT(QFileInfo(out).size() * 5, QFileInfo(input).size()); // far smaller
    EXPECT_TRUE(fixtures::pdftotext(out).contains(QStringLiteral("Scanned invoice 4711")));
    // pdfimages: the picture is now a JPEG of 72 dpi over 8.5 inches.
    const QString images = output(QStringLiteral("pdfimages"), {QStringLiteral("-list"), out});
    // The row is matched with pdfimages' own column padding: width, height, colour space,
    // components, bits and encoding. 8.5 and 11 inches at 72 dpi give the 612 and 792.
    EXPECT_TRUE(images.contains(QStringLiteral(" 612   792  rgb     3   8  jpeg")))
        << images.toStdString();
}

TEST_F(EngineTools, CompressJudgesAPictureByTheSizeItIsDrawnAt)
{
    // 1200 pixels drawn two inches wide is 600 dpi: at 150 dpi it needs 300 pixels, although
    // over the whole page width it would look like 141 dpi.
    fixtures::Image photo;
    // The rectangle is given by two corners, so 72 to 216 points is a width of 144 points, or two
    // inches.
    photo.rect = {72, 72, 216, 216};
    photo.pixelWidth = photo.pixelHeight = 1200;
    photo.rgb.resize(size_t(1200) * 1200 * 3);
    QRandomGenerator noise(11);
    // Grey noise between 120 and 159, again so that the stored pixels don't deflate to next to
    // nothing.
    for (char& byte : photo.rgb)
        byte = static_cast<char>(120 + noise.bounded(40));
    fixtures::PageSpec page;
    page.images.push_back(photo);
    page.texts.push_back({72, 720, "Annual report"});
    const QString input = PdfBuilder::tempPath(QStringLiteral("mixed.pdf"));
    PdfBuilder().addPage(page).writeTo(input);

    const Outcome outcome = run(QStringLiteral("compress-pdf"), {input},
                                {{QStringLiteral("dpi"), QStringLiteral("150")}});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(checked(outcome.outputs[0]), QString());
    const QString images =
        output(QStringLiteral("pdfimages"), {QStringLiteral("-list"), outcome.outputs[0]});
    // Judged over the page width, 141 dpi would already lie under the limit of 150 and the picture
    // would still be 1200 pixels wide. Finding 300 shows that the drawn size decided.
    EXPECT_TRUE(images.contains(QStringLiteral(" 300   300  rgb     3   8  jpeg")))
        << images.toStdString();
}

// A page with one 1000 × 600 picture drawn 3.6 inches wide (278 dpi): red on the top left,
// blue on the top right, a grey ramp below, stored as JPEG or deflated pixels.
QString pictureDocument(const QString& name, bool jpeg)
{
    // Four areas that differ in colour or brightness make a swapped channel, a mirrored picture or
    // a shifted row visible. The ramp climbs from 0 to 249 as x goes from 0 to 999.
    QImage picture(1000, 600, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, y < 300 ? (x < 500 ? QColor(220, 30, 30) : QColor(30, 40, 200))
                                                : QColor(x / 4, x / 4, x / 4));
    QByteArray data, filter;
    if (jpeg) {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(95);
        writer.write(picture);
        filter = "/DCTDecode";
    } else {
        // Each row is added by its 3000 pixel bytes (1000 × 3), not by the image's line length, so
        // padding at the end of a scan line could never get into the PDF stream.
        for (int y = 0; y < picture.height(); ++y)
            data.append(reinterpret_cast<const char*>(picture.constScanLine(y)), 3000);
        data = qCompress(data).mid(4); // the zlib stream without Qt's length
        filter = "/FlateDecode";
    }
    QByteArray pdf = "%PDF-1.7\n";
    QList<qsizetype> offsets;
    // Appends one numbered object and notes where it starts. The number is the count of objects so
    // far, so the calls below must keep their order: the references in the bodies are written by
    // hand, with the page as object 3, its content as 4 and the picture as 5.
    const auto object = [&](const QByteArray& body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    // The matrix draws the picture 259.2 points wide and 155.52 high, with its lower left corner
    // at (72, 500). That is 3.6 by 2.16 inches, so 1000 and 600 pixels come to the same 278 dpi in
    // both directions.
    const QByteArray content = "q 259.2 0 0 155.52 72 500 cm /Im0 Do Q";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           "/Resources << /XObject << /Im0 5 0 R >> >> >>");
    object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
           "\nendstream");
    object("<< /Type /XObject /Subtype /Image /Width 1000 /Height 600 /ColorSpace /DeviceRGB "
           "/BitsPerComponent 8 /Filter " + filter + " /Length " + QByteArray::number(data.size()) +
           " >>\nstream\n" + data + "\nendstream");
    // Taken before the table is written, because startxref must give the position of the word xref
    // itself.
    const qsizetype xref = pdf.size();
    // Six entries: the free entry 0 and the five objects.
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    // A table entry must be exactly 20 bytes: ten digits, a blank, five digits, a blank, the
    // letter, a blank and the line end. The blank before the line end is part of that count.
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    const QString path = PdfBuilder::tempPath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(pdf) == pdf.size());
    return path;
}

TEST_F(EngineTools, CompressedPicturesLookAsBefore)
{
    // 278 dpi brought to 150 (540 × 324 pixels); to 139, which a JPEG decodes to at half its
    // size, so that its rows come out at the size kept; and to 300, which keeps every picture's
    // size.
    const struct {
        // Selects how the input's picture is stored; the output is checked against the listed row.
        // At 139 dpi the width is 3.6 × 139, about 500 pixels, exactly half of 1000. The row for
        // 300 dpi stops before the encoding, so either way of storing the kept picture passes.
        bool jpeg;
        const char* dpi;
        const char* listed;
    } cases[] = {{true, "150", " 540   324  rgb     3   8  jpeg"},
                 {false, "150", " 540   324  rgb     3   8  jpeg"},
                 {true, "139", " 500   300  rgb     3   8  jpeg"},
                 {false, "300", " 1000   600  rgb     3   8"}};
    for (const auto& c : cases) {
        // The cases share the same checks, so a failure has to say which one it came from.
        SCOPED_TRACE(std::string(c.jpeg ? "JPEG at " : "deflated at ") + c.dpi);
        const QString input = pictureDocument(QStringLiteral("picture.pdf"), c.jpeg);
        const Outcome outcome = run(QStringLiteral("compress-pdf"), {input},
                                    {{QStringLiteral("dpi"), QString::fromLatin1(c.dpi)},
                                     {QStringLiteral("quality"), QStringLiteral("70")}});
        ASSERT_TRUE(outcome.ok());
        const QString out = outcome.outputs[0];
        EXPECT_EQ(checked(out), QString());
        const QString images = output(QStringLiteral("pdfimages"), {QStringLiteral("-list"), out});
        EXPECT_TRUE(images.contains(QString::fromLatin1(c.listed))) << images.toStdString();
        QFile before(input), after(out);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly) && after.open(QIODevice::ReadOnly));
        // Both files go through the same renderer and are brought to three bytes a pixel, so they
        // can be compared byte by byte and any difference comes from the tool.
        const QImage a = fixtures::pdftoppm(before.readAll()).convertToFormat(QImage::Format_RGB888);
        const QImage b = fixtures::pdftoppm(after.readAll()).convertToFormat(QImage::Format_RGB888);
        // The loops below read both images by the first one's size, so unequal sizes must end the
        // test here.
        ASSERT_EQ(a.size(), b.size());
        // Every colour in place (a swapped channel or a shifted row shows at once), and on
        // average within a few levels of the original.
        for (const QPoint at : {QPoint(100, 200), QPoint(300, 200), QPoint(120, 270), QPoint(300, 270)}) {
            // From the page's top left the picture covers 72 to 331 points across and 136 to 292
            // down, its areas meeting at about (202, 214). At one pixel a point, (100, 200) is
            // red, (300, 200) blue, and the two lower points lie on the ramp at roughly 46 and
            // 220.
            const QColor x = a.pixelColor(at), y = b.pixelColor(at);
            // The three channels share one allowance of 24, enough for JPEG rounding. Red and blue
            // swapped in (220, 30, 30) would already differ by 380.
            EXPECT_LE(std::abs(x.red() - y.red()) + std::abs(x.green() - y.green()) +
                          std::abs(x.blue() - y.blue()),
                      24)
                << at.x() << "," << at.y();
        }
        double difference = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width() * 3; ++x)
                difference += std::abs(a.constScanLine(y)[x] - b.constScanLine(y)[x]);
        // The mean runs over the whole page, and the picture covers only about a twelfth of it.
        // 1.5 levels here therefore correspond to about 18 within the picture if the paper around
        // it is unchanged.
        EXPECT_LT(difference / (a.width() * 3.0 * a.height()), 1.5);
    }
}

TEST_F(EngineTools, CompressToGreyAndNeverHandsBackABiggerFile)
{
    const QString input = scanned(QStringLiteral("grey.pdf"));
    const Outcome grey = run(QStringLiteral("compress-pdf"), {input},
                             {{QStringLiteral("grayscale"), QStringLiteral("true")}});
    ASSERT_TRUE(grey.ok());
    const QString images =
        output(QStringLiteral("pdfimages"), {QStringLiteral("-list"), grey.outputs[0]});
    // One component instead of three shows that the picture was really stored as grey, not as RGB
    // with equal channels.
    EXPECT_TRUE(images.contains(QStringLiteral("gray    1   8  jpeg"))) << images.toStdString();

    // A text-only page has nothing to gain; what comes back is the input, byte for byte.
    const QString small = numbered(1, QStringLiteral("small.pdf"));
    const Outcome same = run(QStringLiteral("compress-pdf"), {small});
    ASSERT_TRUE(same.ok());
    QFile a(small), b(same.outputs[0]);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // The size decides: an equal one passes, and a single byte more than the input fails.
    EXPECT_LE(b.size(), a.size());
}

// A page of text in a Type 1 font embedded whole (as older TeX and office programs wrote
// them), or nothing when the system has no such font.
QString type1Text(const QString& name)
{
    // The font comes from the system, not from the fixtures. An empty path tells the caller that
    // it couldn't be read.
    QFile fontFile(QStringLiteral("/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1"));
    if (!fontFile.open(QIODevice::ReadOnly))
        return {};
    const QByteArray program = fontFile.readAll();
    // The clear part of a Type 1 program ends with "eexec" and the one character after it, hence
    // 6. When the word isn't found, indexOf gives -1 and the sum is 5, which the check below turns
    // away.
    const qsizetype length1 = program.indexOf("eexec") + 6;
    // The closing part begins with rows of zeros, so the first run of 64 marks its start. With no
    // such run the result is -1, which is less than length1 and is refused too.
    const qsizetype trailer = program.indexOf(QByteArray(64, '0'));
    if (length1 < 6 || trailer < length1)
        return {};
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    // Numbers objects by the order of the calls, as in pictureDocument. The bodies below refer to
    // the font as object 5, its descriptor as 6 and the font program as 7.
    const auto object = [&](const QByteArray& body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    // TL sets a line spacing of 14 points, and the ' operator after each string moves down one
    // line and shows it. The apostrophe within "Fjord's" stands inside the parentheses and is
    // plain text.
    QByteArray content = "BT /F1 11 Tf 72 720 Td 14 TL\n";
    for (int line = 0; line < 30; ++line)
        content += "(Line " + QByteArray::number(line + 1) +
                   ": Quartz glyphs jump, vexing Fjord's wizard; 0123456789 !?) '\n";
    content += "ET";
    QByteArray widths;
    // One width for each code from FirstChar 32 to LastChar 126, which makes 95. They are all 500
    // and don't match the font's real widths; input and output are drawn with the same ones, so
    // the comparison still holds.
    for (int code = 32; code <= 126; ++code)
        widths += "500 ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >>");
    object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
           "\nendstream");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular /FirstChar 32 "
           "/LastChar 126 /Widths [" + widths + "] /FontDescriptor 6 0 R >>");
    object("<< /Type /FontDescriptor /FontName /NimbusRoman-Regular /Flags 34 /FontBBox [-168 "
           "-281 1031 924] /ItalicAngle 0 /Ascent 683 /Descent -217 /CapHeight 662 /StemV 84 "
           "/FontFile 7 0 R >>");
    // The three lengths divide the program into its clear, encrypted and closing parts, and
    // together they must add up to /Length. A reader relies on them to find where each part
    // begins.
    object("<< /Length " + QByteArray::number(program.size()) + " /Length1 " +
           QByteArray::number(length1) + " /Length2 " + QByteArray::number(trailer - length1) +
           " /Length3 " + QByteArray::number(program.size() - trailer) + " >>\nstream\n" +
           program + "\nendstream");
    const qsizetype xref = pdf.size();
    // The table counts entry 0 as well, so seven objects give a size of 8, here and in the
    // trailer.
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    const QString path = PdfBuilder::tempPath(name);
    QFile out(path);
    // A short write also returns an empty path, so the caller stops instead of testing a cut-off
    // file.
    if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size())
        return {};
    return path;
}

// Pages of text in a TrueType font embedded whole.
QString trueTypeText(const QString& name)
{
    fixtures::PageSpec page;
    for (int line = 0; line < 30; ++line) {
        fixtures::TextRun run;
        run.x = 72;
        // Thirty lines, 18 points apart, run from 720 down to 198 and so stay on the page.
        run.y = 720 - line * 18.0;
        run.size = 11;
        run.font = fixtures::Font::DejaVuSans;
        // The sentence uses only a small share of the glyphs in DejaVu Sans, which leaves plenty
        // for the tool to drop from a font embedded whole.
        run.text = "Line " + std::to_string(line + 1) + ": Quartz glyphs jump, vexing Fjord's wizard.";
        page.texts.push_back(run);
    }
    const QString path = PdfBuilder::tempPath(name);
    PdfBuilder().addPage(page).addPage(page).writeTo(path);
    return path;
}

// The row of pdffonts' table that names `font`.
QString fontRow(const QString& path, const QString& font)
{
    for (const QString& row : output(QStringLiteral("pdffonts"), {path}).split(u'\n'))
        if (row.contains(font))
            return row.simplified();
    return {};
}

// The largest difference of one grey level between page 1 of two files, drawn by poppler.
int largestDifference(const QString& a, const QString& b)
{
    // 255 stands for every case in which no comparison is possible: a file that can't be opened, a
    // page that wasn't drawn or drawings of different size. As it is also the largest possible
    // difference, a caller's limit turns it down without a special case.
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return 255;
    const QImage one = fixtures::pdftoppm(fa.readAll()).convertToFormat(QImage::Format_Grayscale8);
    const QImage two = fixtures::pdftoppm(fb.readAll()).convertToFormat(QImage::Format_Grayscale8);
    // Checking one image for null is enough, since two images of equal size are then both drawn.
    if (one.isNull() || one.size() != two.size())
        return 255;
    int largest = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            largest = std::max(largest, std::abs(one.constScanLine(y)[x] - two.constScanLine(y)[x]));
    return largest;
}

TEST_F(EngineTools, CompressPacksWholeEmbeddedFontsWithoutChangingTextOrLooks)
{
    // One font kind and what pdffonts should say about it after compression. Both inputs are built
    // while the array is filled, before the first run starts.
    struct Case {
        const char* name;
        QString input;
        QString font;     // as pdffonts names it afterwards
        QString fontType; // pdffonts' type column afterwards
        bool subset;      // pdffonts' "sub" column afterwards
    };
    // A subset font gets a tag and a plus sign before its name, hence "+DejaVuSans". The Type 1
    // font is expected under its plain name: it is rewritten in the compact Type 1C form but not
    // reduced to a subset.
    const Case cases[] = {
        {"TrueType embedded whole", trueTypeText(QStringLiteral("whole-truetype.pdf")),
         QStringLiteral("+DejaVuSans"), QStringLiteral("TrueType"), true},
        {"Type 1 embedded whole", type1Text(QStringLiteral("whole-type1.pdf")),
         QStringLiteral("NimbusRoman-Regular"), QStringLiteral("Type 1C"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the system's Type 1 font the path is empty, and the test fails here rather than
        // passing with that case untried.
        ASSERT_FALSE(c.input.isEmpty());
        const Outcome outcome = run(QStringLiteral("compress-pdf"), {c.input});
        ASSERT_TRUE(outcome.ok()) << outcome.code().toStdString();
        // value(0) gives an empty string for an empty list, where an index would be out of range;
        // the checks that follow then report the missing file.
        const QString out = outcome.outputs.value(0);
        EXPECT_EQ(checked(out), QString());
        // Far below the 98 % that the runner keeps.
        EXPECT_LT(QFileInfo(out).size() * 2, QFileInfo(c.input).size());
        // The text must still be extractable as before, which needs the mapping from codes to
        // characters to survive the packing, not just the shapes.
        EXPECT_EQ(fixtures::pdftotext(out), fixtures::pdftotext(c.input));
        const QString row = fontRow(out, c.font);
        EXPECT_TRUE(row.contains(c.fontType)) << row.toStdString();
        // The two words are pdffonts' columns for embedded and subset. The font must be embedded
        // in both cases; only the second word differs.
        EXPECT_TRUE(row.contains(c.subset ? QStringLiteral(" yes yes ") : QStringLiteral(" yes no ")))
            << row.toStdString();
        // Eight levels leave room for rounding along the edges of glyphs. A lost or moved glyph
        // would put dark ink against white paper and go far beyond that.
        EXPECT_LE(largestDifference(c.input, out), 8);
    }
}

TEST_F(EngineTools, CompressOfAPasswordProtectedFileAsksForThePassword)
{
    const QString input = PdfBuilder::tempPath(QStringLiteral("locked.pdf"));
    PdfBuilder().addNumberedPages(1).writeTo(input, fixtures::Encryption{"open-sesame", "owner"});
    const Outcome outcome = run(QStringLiteral("compress-pdf"), {input});
    // The error must be there before the lines below reach into it, since an empty optional may
    // not be dereferenced.
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.code(), QStringLiteral("encrypted"));
    // The tool has no password among its options, so the text doesn't send the person there.
    EXPECT_EQ(outcome.error->text(),
              QStringLiteral("This file is password-protected. Remove the password first."));
}

TEST_F(EngineTools, MergeKeepsTheOrderAndAddsABookmarkPerFile)
{
    const QString first = numbered(2, QStringLiteral("first.pdf"));
    const QString second = numbered(3, QStringLiteral("second.pdf"));
    const Outcome outcome = run(QStringLiteral("merge-pdf"), {first, second},
                                {{QStringLiteral("bookmarks"), QStringLiteral("true")}});
    ASSERT_TRUE(outcome.ok()) << outcome.code().toStdString();
    ASSERT_EQ(outcome.outputs.size(), 1);
    const QString out = outcome.outputs[0];
    EXPECT_EQ(checked(out), QString());
    // Both inputs count from "Page 1", so the sequence 1, 2, 1, 2, 3 proves the order of the files
    // as well as the order of the pages inside each.
    EXPECT_EQ(pageLabels(out), (QStringList{QStringLiteral("Page 1"), QStringLiteral("Page 2"),
                                            QStringLiteral("Page 1"), QStringLiteral("Page 2"),
                                            QStringLiteral("Page 3")}));
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const fixtures::QpdfObjects objects(file.readAll());
    const QJsonObject outlines =
        objects.resolve(objects.root().value(QStringLiteral("/Outlines"))).toObject();
    // One top-level entry for each input file.
    EXPECT_EQ(outlines.value(QStringLiteral("/Count")).toInt(), 2);
    const QJsonObject firstMark =
        objects.resolve(outlines.value(QStringLiteral("/First"))).toObject();
    // qpdf's JSON puts "u:" before a text string, so the title itself is "first": the name of the
    // input without its suffix.
    EXPECT_EQ(firstMark.value(QStringLiteral("/Title")).toString(), QStringLiteral("u:first"));
}

TEST_F(EngineTools, SplitEveryFewPagesAndByRanges)
{
    const QString input = numbered(5, QStringLiteral("five.pdf"));
    // Five pages in steps of two make three files, and the last takes the single page left over.
    // The files are numbered from 1, so the third is five-3.pdf.
    const Outcome every = run(QStringLiteral("split-pdf"), {input},
                              {{QStringLiteral("mode"), QStringLiteral("every")},
                               {QStringLiteral("every"), QStringLiteral("2")}});
    ASSERT_TRUE(every.ok());
    ASSERT_EQ(every.outputs.size(), 3);
    const int counts[] = {2, 2, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(checked(every.outputs[i]), QString());
        EXPECT_EQ(pageCount(every.outputs[i]), counts[i]);
        EXPECT_EQ(QFileInfo(every.outputs[i]).fileName(), QStringLiteral("five-%1.pdf").arg(i + 1));
    }
    EXPECT_EQ(pageLabels(every.outputs[2]), QStringList{QStringLiteral("Page 5")});

    // Each part of the list becomes a file of its own, and page 3, which no part names, is in
    // neither.
    const Outcome ranges = run(QStringLiteral("split-pdf"), {input},
                               {{QStringLiteral("mode"), QStringLiteral("ranges")},
                                {QStringLiteral("ranges"), QStringLiteral("1-2, 4-5")}});
    ASSERT_TRUE(ranges.ok());
    ASSERT_EQ(ranges.outputs.size(), 2);
    EXPECT_EQ(pageLabels(ranges.outputs[1]),
              (QStringList{QStringLiteral("Page 4"), QStringLiteral("Page 5")}));

    // A range that runs past page 5 is refused, not shortened to 2-5, and carries the same code
    // that parsePageList throws.
    const Outcome bad = run(QStringLiteral("split-pdf"), {input},
                            {{QStringLiteral("mode"), QStringLiteral("ranges")},
                             {QStringLiteral("ranges"), QStringLiteral("2-9")}});
    EXPECT_EQ(bad.code(), QStringLiteral("badPages"));
}

TEST_F(EngineTools, ExtractAndDeletePages)
{
    const QString input = numbered(4, QStringLiteral("four.pdf"));
    // The list gives the order as well as the choice: "3, 1" puts page 3 first.
    const Outcome extracted = run(QStringLiteral("extract-pdf-pages"), {input},
                                  {{QStringLiteral("pages"), QStringLiteral("3, 1")}});
    ASSERT_TRUE(extracted.ok());
    EXPECT_EQ(checked(extracted.outputs[0]), QString());
    EXPECT_EQ(pageLabels(extracted.outputs[0]),
              (QStringList{QStringLiteral("Page 3"), QStringLiteral("Page 1")}));

    // The pages that stay keep their order, here 1 and 4.
    const Outcome deleted = run(QStringLiteral("delete-pdf-pages"), {input},
                                {{QStringLiteral("pages"), QStringLiteral("2-3")}});
    ASSERT_TRUE(deleted.ok());
    EXPECT_EQ(checked(deleted.outputs[0]), QString());
    EXPECT_EQ(pageLabels(deleted.outputs[0]),
              (QStringList{QStringLiteral("Page 1"), QStringLiteral("Page 4")}));

    // The list itself is valid for four pages, but nothing would be left, so this case has a code
    // of its own and isn't reported as badPages.
    const Outcome all = run(QStringLiteral("delete-pdf-pages"), {input},
                            {{QStringLiteral("pages"), QStringLiteral("1-4")}});
    EXPECT_EQ(all.code(), QStringLiteral("allPages"));
}

TEST_F(EngineTools, ADeletedPageLeavesNoTraceEvenWhenALinkLedThere)
{
    // Two things point at the second page, whose index is 1: a link on the cover and an entry in
    // the outline. If either reference were carried over as it is, the deleted page and its text
    // would stay in the file although no viewer shows the page.
    fixtures::PageSpec first;
    first.texts.push_back({72, 720, "Cover"});
    first.annotations.push_back(fixtures::Annotation::link({72, 600, 200, 620}, 1));
    fixtures::PageSpec secret;
    secret.texts.push_back({72, 720, "Salary table"});
    const QString input = PdfBuilder::tempPath(QStringLiteral("linked.pdf"));
    PdfBuilder()
        .addPage(first)
        .addPage(secret)
        .setOutline({{"Salaries", 1, 792, {}}})
        .writeTo(input);

    const Outcome outcome = run(QStringLiteral("delete-pdf-pages"), {input},
                                {{QStringLiteral("pages"), QStringLiteral("2")}});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(checked(outcome.outputs[0]), QString());
    QFile file(outcome.outputs[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Page text normally sits in compressed streams, where a search of the raw bytes would find
    // nothing. qpdf's QDF form unpacks them.
    const QByteArray plain = fixtures::qpdfQdf(file.readAll());
    // An empty conversion would contain no salary table either, so it has to fail here and not
    // count as success.
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_FALSE(plain.contains("Salary table"));
    // Shows that the search does find page text in this form, which gives the line above its
    // meaning.
    EXPECT_TRUE(plain.contains("Cover"));
}

TEST_F(EngineTools, RotateTurnsOnlyTheChosenPagesAndReverseTurnsTheOrder)
{
    const QString input = numbered(3, QStringLiteral("three.pdf"));
    // Only page 2 is named, so pages 1 and 3 must stay as they were.
    const Outcome rotated = run(QStringLiteral("rotate-pdf"), {input},
                                {{QStringLiteral("angle"), QStringLiteral("270")},
                                 {QStringLiteral("pages"), QStringLiteral("2")}});
    ASSERT_TRUE(rotated.ok());
    EXPECT_EQ(checked(rotated.outputs[0]), QString());
    QFile file(rotated.outputs[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const fixtures::QpdfObjects objects(file.readAll());
    const QStringList pages = objects.pages();
    ASSERT_EQ(pages.size(), 3);
    // A page without /Rotate reads as 0, so a missing entry and a written zero both pass.
    EXPECT_EQ(objects.dict(pages[0]).value(QStringLiteral("/Rotate")).toInt(0), 0);
    EXPECT_EQ(objects.dict(pages[1]).value(QStringLiteral("/Rotate")).toInt(), 270);
    EXPECT_EQ(objects.dict(pages[2]).value(QStringLiteral("/Rotate")).toInt(0), 0);

    const Outcome reversed = run(QStringLiteral("reverse-pdf"), {input});
    ASSERT_TRUE(reversed.ok());
    EXPECT_EQ(checked(reversed.outputs[0]), QString());
    // The label order shows that whole pages changed places with their content.
    EXPECT_EQ(pageLabels(reversed.outputs[0]),
              (QStringList{QStringLiteral("Page 3"), QStringLiteral("Page 2"),
                           QStringLiteral("Page 1")}));
}

TEST_F(EngineTools, ProtectWithAes256ThenUnlock)
{
    const QString input = numbered(2, QStringLiteral("plain.pdf"));
    // Printing is refused and copying allowed, opposite values, so that two mixed-up permissions
    // or one value used for both would show below.
    const Outcome locked = run(QStringLiteral("protect-pdf"), {input},
                               {{QStringLiteral("password"), QStringLiteral("s3cret pass")},
                                {QStringLiteral("allowPrint"), QStringLiteral("false")},
                                {QStringLiteral("allowCopy"), QStringLiteral("true")}});
    ASSERT_TRUE(locked.ok()) << locked.code().toStdString();
    const QString out = locked.outputs[0];
    EXPECT_EQ(checked(out, QStringLiteral("s3cret pass")), QString());
    EXPECT_NE(checked(out), QString()); // no way in without the password
    const QString encryption =
        output(QStringLiteral("qpdf"), {QStringLiteral("--password=s3cret pass"),
                                        QStringLiteral("--show-encryption"), out});
    // Revision 6 with AESv3 is how PDF names its AES-256 encryption, so an older and weaker scheme
    // would fail both lines.
    EXPECT_TRUE(encryption.contains(QStringLiteral("R = 6"))) << encryption.toStdString();
    EXPECT_TRUE(encryption.contains(QStringLiteral("AESv3"))) << encryption.toStdString();
    // Low-resolution printing is the lesser of the two printing rights; with that refused as well,
    // no printing is left.
    EXPECT_TRUE(encryption.contains(QStringLiteral("print low resolution: not allowed")));
    EXPECT_TRUE(encryption.contains(QStringLiteral("extract for any purpose: allowed")));
    EXPECT_EQ(pageLabels(out, QStringLiteral("s3cret pass")).size(), 2);

    // The locked file from above is the input here. A wrong guess must come back with its own
    // code, different from the one for a file opened with no password at all.
    EXPECT_EQ(run(QStringLiteral("unlock-pdf"), {out},
                  {{QStringLiteral("password"), QStringLiteral("guess")}})
                  .code(),
              QStringLiteral("wrongPassword"));
    const Outcome unlocked = run(QStringLiteral("unlock-pdf"), {out},
                                 {{QStringLiteral("password"), QStringLiteral("s3cret pass")}});
    ASSERT_TRUE(unlocked.ok());
    EXPECT_EQ(checked(unlocked.outputs[0]), QString());
    // qpdf is given no password this time, so it could not even open the file if the encryption
    // were still there.
    EXPECT_TRUE(
        output(QStringLiteral("qpdf"), {QStringLiteral("--show-encryption"), unlocked.outputs[0]})
            .contains(QStringLiteral("File is not encrypted")));
    EXPECT_EQ(pageLabels(unlocked.outputs[0]).size(), 2);
}

TEST_F(EngineTools, RemoveMetadataClearsInfoAndXmp)
{
    const QString input = PdfBuilder::tempPath(QStringLiteral("meta.pdf"));
    {
        // The block closes the document before the tool opens the file. The author's name goes
        // into both the Info dictionary and the XMP packet, so one search afterwards covers both
        // places.
        pdf::Document document = pdf::Document::openData(PdfBuilder().addNumberedPages(1).build());
        document.setInfo(QStringLiteral("Author"), QStringLiteral("Jane Whistleblower"));
        document.setInfo(QStringLiteral("Title"), QStringLiteral("Quarterly numbers"));
        document.setXmpMetadata(
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/"
            "02/22-rdf-syntax-ns#\"><rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
            "<dc:creator>Jane Whistleblower</dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>");
        pdf::writeToFile(document, input);
    }
    const Outcome outcome = run(QStringLiteral("remove-pdf-metadata"), {input});
    ASSERT_TRUE(outcome.ok());
    const QString out = outcome.outputs[0];
    EXPECT_EQ(checked(out), QString());
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const fixtures::QpdfObjects objects(bytes);
    // The entry must be gone altogether; an Info dictionary with emptied fields would fail.
    EXPECT_FALSE(objects.trailer().contains(QStringLiteral("/Info")));
    EXPECT_FALSE(objects.root().contains(QStringLiteral("/Metadata")));
    // The search runs over the unpacked file, so it also finds the name in an object that nothing
    // refers to but that was still written out and kept by the conversion.
    EXPECT_FALSE(fixtures::qpdfQdf(bytes).contains("Whistleblower"));
    EXPECT_EQ(pageLabels(out), QStringList{QStringLiteral("Page 1")});
}

TEST_F(EngineTools, PagesBecomePictures)
{
    const QString input = numbered(2, QStringLiteral("pictures.pdf"));
    // At 72 dpi a pixel is a point, so the letter page comes out at 612 × 792. With no page list
    // given, both pages become pictures.
    const Outcome png =
        run(QStringLiteral("pdf-to-png"), {input}, {{QStringLiteral("dpi"), QStringLiteral("72")}});
    ASSERT_TRUE(png.ok()) << png.code().toStdString();
    ASSERT_EQ(png.outputs.size(), 2);
    EXPECT_EQ(QFileInfo(png.outputs[1]).fileName(), QStringLiteral("pictures-2.png"));
    QImageReader pngReader(png.outputs[0]);
    EXPECT_EQ(pngReader.format(), QByteArray("png"));
    EXPECT_EQ(pngReader.size(), QSize(612, 792));

    const Outcome jpg = run(QStringLiteral("pdf-to-jpg"), {input},
                            {{QStringLiteral("dpi"), QStringLiteral("144")},
                             {QStringLiteral("quality"), QStringLiteral("60")},
                             {QStringLiteral("pages"), QStringLiteral("2")}});
    ASSERT_TRUE(jpg.ok());
    ASSERT_EQ(jpg.outputs.size(), 1);
    // The number in the name is that of the page, not of the output: the only file made is called
    // pictures-2.jpg.
    EXPECT_EQ(QFileInfo(jpg.outputs[0]).fileName(), QStringLiteral("pictures-2.jpg"));
    QImageReader jpgReader(jpg.outputs[0]);
    EXPECT_EQ(jpgReader.format(), QByteArray("jpeg"));
    // 144 dpi is two pixels a point, which doubles 612 × 792.
    EXPECT_EQ(jpgReader.size(), QSize(1224, 1584));
    // The page's label is drawn: dark pixels near the top left, where "Page 2" stands.
    const QImage image = jpgReader.read();
    int dark = 0;
    // At 144 dpi this area is the top left 250 × 100 points of the page. Each comparison adds 0 or
    // 1, so the sum is the number of dark pixels; a blank page would give none.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 500; ++x)
            dark += qGray(image.pixel(x, y)) < 100;
    EXPECT_GT(dark, 50);
}

TEST_F(EngineTools, OcrLaysSearchableTextUnderAScannedPage)
{
    if (!s_engine->tools().contains(QStringLiteral("ocr-pdf")))
        GTEST_SKIP() << "no tesseract on this machine";
    // The "scan": a page whose words are only pixels, drawn from a page with real text.
    fixtures::PageSpec typed;
    // The words are set at 28 points so that they are large enough to be recognised reliably once
    // they are drawn at 150 dpi.
    typed.texts = {{72, 700, "Invoice number 4711", 28}, {72, 640, "Total due today", 28}};
    pdf::Document source = pdf::Document::openData(PdfBuilder().addPage(typed).build());
    const QImage picture =
        pdf::renderAtDpi(source.page(0), 150).convertToFormat(QImage::Format_RGB888);
    fixtures::Image scan;
    scan.rect = {0, 0, 612, 792};
    scan.pixelWidth = picture.width();
    scan.pixelHeight = picture.height();
    // Rows are copied one by one because QImage pads them to a multiple of four bytes. A row of
    // 1275 pixels has 3825 bytes but takes up 3828, and copying the block whole would slant the
    // picture.
    for (int y = 0; y < picture.height(); ++y)
        scan.rgb.append(reinterpret_cast<const char*>(picture.constScanLine(y)),
                        picture.width() * 3);
    fixtures::PageSpec scanned;
    scanned.images.push_back(scan);
    const QString input = PdfBuilder::tempPath(QStringLiteral("scan-ocr.pdf"));
    // The second page has text of its own, so one run covers both a page that needs recognition
    // and one that skipText should pass over.
    PdfBuilder().addPage(scanned).addNumberedPages(1).writeTo(input);
    // The words must not be readable before the run, or finding them afterwards would prove
    // nothing.
    ASSERT_FALSE(fixtures::pdftotext(input).contains(QStringLiteral("Invoice")));

    const Outcome outcome = run(QStringLiteral("ocr-pdf"), {input},
                                {{QStringLiteral("language"), QStringLiteral("eng")},
                                 {QStringLiteral("skipText"), QStringLiteral("true")}});
    ASSERT_TRUE(outcome.ok()) << outcome.code().toStdString();
    const QString out = outcome.outputs[0];
    EXPECT_EQ(checked(out), QString());
    const QString text = fixtures::pdftotext(out);
    EXPECT_TRUE(text.contains(QStringLiteral("Invoice number 4711"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Total due today"))) << text.toStdString();
    // The page with text of its own was left alone: its label is there once.
    EXPECT_EQ(text.count(QStringLiteral("Page ")), 1) << text.toStdString();
    // The picture is still there, unchanged in size.
    const QString images = output(QStringLiteral("pdfimages"), {QStringLiteral("-list"), out});
    // The picture's own measurements are used, with the two blanks that pdfimages puts between
    // columns for a height of four digits.
    EXPECT_TRUE(
        images.contains(QStringLiteral("%1  %2").arg(scan.pixelWidth).arg(scan.pixelHeight)))
        << images.toStdString();

    // A value shaped like a command switch is not a language and must be turned down with the code
    // for that, not carried out as an option.
    EXPECT_EQ(run(QStringLiteral("ocr-pdf"), {input},
                  {{QStringLiteral("language"), QStringLiteral("-psm 3")}})
                  .code(),
              QStringLiteral("ocrLanguage"));
}

// Talks to the worker directly through its pipes, without the Engine class, so that the raw lines
// can be seen. All calls are written ahead and the input is closed; the worker must then answer
// each call in turn and end by itself with exit code 0.
TEST(EngineWorker, SpeaksOnlyJsonLinesAndAnswersEveryCall)
{
    // A damaged file makes the libraries complain; none of that may reach the protocol.
    const QString damaged = PdfBuilder::tempPath(QStringLiteral("damaged.pdf"));
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >>\nthis is not a PDF\n");
    }
    const QString outDir = QDir::temp().filePath(QStringLiteral("am-out-worker-test"));
    QDir().mkpath(outDir);
    // Compact JSON has no line breaks, so the added one marks the end of exactly one call. The
    // slug doubles as the job's id, which lets the answers be matched to the calls.
    const auto runCall = [&](const QString& slug, const QString& dir) {
        const QJsonObject call{
            {QStringLiteral("call"), QStringLiteral("run")},
            {QStringLiteral("job"), QJsonObject{{QStringLiteral("id"), slug},
                                                {QStringLiteral("slug"), slug},
                                                {QStringLiteral("o"), QJsonObject{}}}},
            {QStringLiteral("inputs"), QJsonArray{damaged}},
            {QStringLiteral("outDir"), dir}};
        return QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n';
    };
    QProcess worker;
    worker.start(QStringLiteral(PARVEL_BINARY), {QStringLiteral("--engine-worker")});
    ASSERT_TRUE(worker.waitForStarted());
    // A line that can't be parsed must not stop the worker. It belongs to no job, and the expected
    // answers below have no entry for it.
    worker.write("not json at all\n");
    worker.write(runCall(QStringLiteral("compress-pdf"), outDir));
    worker.write(runCall(QStringLiteral("no-such-tool"), outDir));
    worker.write(runCall(QStringLiteral("reverse-pdf"), QStringLiteral("/nonexistent/folder")));
    // The end of input is what tells the worker that no more calls will come; without it the wait
    // below would run into its limit.
    worker.closeWriteChannel();
    ASSERT_TRUE(worker.waitForFinished(30000));
    EXPECT_EQ(worker.exitCode(), 0);

    QStringList answers;
    for (const QByteArray& line : worker.readAllStandardOutput().split('\n')) {
        // Splitting at line ends leaves an empty piece after the last one, which is no message.
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // A warning that a library prints to standard output would turn up here as a line that
        // isn't a JSON object, and the failure shows its text.
        ASSERT_TRUE(document.isObject()) << line.toStdString();
        const QJsonObject message = document.object();
        // Messages of other kinds only have to be valid JSON objects; just the errors are
        // collected.
        if (message.value(QStringLiteral("kind")).toString() == QLatin1String("error"))
            answers.append(message.value(QStringLiteral("id")).toString() + QStringLiteral(": ") +
                           message.value(QStringLiteral("message")).toString());
    }
    // The order must be that of the calls. The damaged input is reported as corrupt, while an
    // unknown tool and an output folder that doesn't exist both end as generic.
    EXPECT_EQ(answers, (QStringList{QStringLiteral("compress-pdf: corrupt"),
                                    QStringLiteral("no-such-tool: generic"),
                                    QStringLiteral("reverse-pdf: generic")}));
    QDir(outDir).removeRecursively();
}
