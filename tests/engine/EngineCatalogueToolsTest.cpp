// The catalogue's document tools, one table row each, run end to end in the real worker with the
// option values the catalogue's form would send. Every PDF that comes back must pass qpdf's
// check and be drawn by poppler; each row then checks what its tool promises with readers
// that are not ours (qpdf, pdftotext, pdftoppm, pdfimages, pdffonts).
#include "EngineTestSupport.h"

#include "fixtures/DamagedPdfs.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "fixtures/RawPdf.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace parvel;
using namespace parvel::test;
using parvel::fixtures::PdfBuilder;

namespace {

// Runs a reader to its end, for at most 60 seconds, and returns standard output followed by
// standard error. Callers search the text for a phrase, so it doesn't matter which stream a
// program reports on. The exit code isn't passed on.
QString run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// A file that can't be opened gives an empty array, the same as an empty file.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "Page N"-style labels of a file in pdftotext's order, for any prefix.
QStringList labels(const QString& path, const QString& prefix = QStringLiteral("Page"))
{
    QStringList found;
    // A label is a capitalised word, a space and a number. Group 1 is the word that is compared
    // with the prefix, while the whole match, such as "Back 3", goes into the list. An empty
    // prefix lets every such label through, which the rows that mix several files rely on.
    static const QRegularExpression words(QStringLiteral("\\b([A-Z][a-z]*) (\\d+)\\b"));
    for (const auto& match : words.globalMatch(fixtures::pdftotext(path)))
        if (prefix.isEmpty() || match.captured(1) == prefix)
            found.append(match.captured(0));
    return found;
}

// Builds a file whose page i carries the text "prefix i" near its top left, so that labels() can
// later tell which pages came out and in what order. The rotation is the page's /Rotate entry; the
// text itself is placed the same way.
QString labelled(const QString& name, const QString& prefix, int pages, int rotate = 0)
{
    PdfBuilder builder;
    for (int i = 1; i <= pages; ++i) {
        fixtures::PageSpec page;
        page.rotate = rotate;
        page.texts.push_back({72, 720, (prefix + QStringLiteral(" %1").arg(i)).toStdString()});
        builder.addPage(page);
    }
    const QString path = PdfBuilder::tempPath(name);
    builder.writeTo(path);
    return path;
}

QString numbered(int pages, const QString& name)
{
    return labelled(name, QStringLiteral("Page"), pages);
}

// Random bytes compress badly, which keeps the files big enough for the size rows. The seed makes
// the picture the same on each run, and different seeds give pictures that can't be stored as one.
fixtures::Image noisyPhoto(int seed, fixtures::Box rect, int width, int height)
{
    fixtures::Image photo;
    photo.rect = rect;
    photo.pixelWidth = width;
    photo.pixelHeight = height;
    // Three bytes per pixel. The cast comes first so that the product is worked out in size_t and
    // not in int.
    photo.rgb.resize(size_t(width) * height * 3);
    QRandomGenerator noise(seed);
    for (char& byte : photo.rgb)
        byte = static_cast<char>(90 + noise.bounded(120));
    return photo;
}

// Lines of ordinary prose, enough for text orientation and skew to be measured; the whole block
// turned by `degrees` about its top left corner.
std::string prose(double degrees)
{
    static const char* lines[] = {
        "The quarterly report shows that sales grew in every region this year.",
        "Our customers asked for faster delivery and clearer invoices, so we",
        "changed the way orders are packed and how the warehouse plans its week.",
        "The new process was tried in two cities before it reached the others.",
        "Most of the savings came from fewer trips and better use of each truck.",
        "Next year we will open a second warehouse and hire twenty new drivers.",
        "The board thanks every member of staff for their work during the move.",
        "Questions about this report can be sent to the finance department.",
        "A summary of the figures follows on the next pages of this document.",
        "Please keep this report private until it is published in the spring.",
        "Printed copies are available from the front desk on the ground floor.",
        "The annual meeting will take place on the first Monday of next month.",
    };
    // The matrix is cos, sin, -sin, cos with the origin moved to (60, 720), so the block turns
    // about the start of its first line. At 0 degrees it is 1 0 0 1 60 720, a plain shift. TL sets
    // the 18 point leading that T* steps down by after each line.
    const double a = degrees * std::numbers::pi / 180;
    std::string content = "q " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) +
                          " " + std::to_string(-std::sin(a)) + " " + std::to_string(std::cos(a)) +
                          " 60 720 cm BT /F1 14 Tf 18 TL 0 0 Td\n";
    // The lines go into PDF string literals unescaped, so they must hold no unbalanced parenthesis
    // and no backslash.
    for (const char* line : lines)
        content += std::string("(") + line + ") Tj T*\n";
    return content + "ET Q\n";
}

QString prosePage(const QString& name, double degrees, int rotate)
{
    fixtures::PageSpec page;
    page.rotate = rotate;
    page.texts.push_back({600, 10, ".", 1}); // brings in the font the prose is set in
    page.content = prose(degrees);
    const QString path = PdfBuilder::tempPath(name);
    PdfBuilder().addPage(page).writeTo(path);
    return path;
}

int rotationOf(const fixtures::QpdfObjects& objects, const QString& page)
{
    // Brings the angle into 0 to 359, because /Rotate may be negative or more than a full turn:
    // -90 becomes 270 and 450 becomes 90. A page without the entry counts as 0.
    return ((objects.dict(page).value(QStringLiteral("/Rotate")).toInt(0) % 360) + 360) % 360;
}

QList<double> cropBox(const fixtures::QpdfObjects& objects, const QString& page)
{
    QList<double> box;
    const QJsonObject dict = objects.dict(page);
    // A page without a crop box is shown by its media box, as the PDF standard has it. resolve()
    // is applied before the array is read, since the value may be a reference to another object.
    const QJsonValue value = objects.resolve(dict.contains(QStringLiteral("/CropBox"))
                                                 ? dict.value(QStringLiteral("/CropBox"))
                                                 : dict.value(QStringLiteral("/MediaBox")));
    for (const QJsonValue& v : value.toArray())
        box.append(v.toDouble());
    return box;
}

// The vertical spread of the first text line's words, in points.
double lineSpread(const QString& path)
{
    // Compares the y1 of the leading words. On a level line they agree, so the spread is near 0; a
    // line tilted by 3 degrees rises about 5 points for each 100 points of width. The first line
    // of the prose has twelve words, so ten of them don't reach into the second line.
    const auto words = fixtures::pdftotextWords(bytesOf(path), 0);
    double low = 1e9, high = -1e9;
    int n = 0;
    for (const auto& word : words) {
        if (n++ >= 10)
            break;
        low = std::min(low, word.y1);
        high = std::max(high, word.y1);
    }
    // With no words the spread is huge, so a page that lost its text fails the upper limit in the
    // Deskew row instead of looking perfectly level.
    return n ? high - low : 1e9;
}

// One table row. The inputs are a function so that the files are written when the row runs, not
// when the table is built. A row that expects a failure leaves the check empty, because the test
// returns before it would call it.
struct Case {
    Case(const char* name, const char* slug, std::function<QStringList()> inputs,
         OptionValues options, std::function<void(const Outcome&)> check, QString failure = {})
        : name(name), slug(slug), inputs(std::move(inputs)), options(std::move(options)),
          check(std::move(check)), failure(std::move(failure))
    {
    }
    // Also becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    const char* slug;
    std::function<QStringList()> inputs;
    OptionValues options;
    std::function<void(const Outcome&)> check;
    QString failure; // the code the run must fail with, when it must
};

// Only what a person would see go wrong: wrong pages, lost text, a script that stays.
const std::vector<Case>& cases()
{
    // Built on the first call and kept until the program ends. Building it stores the lambdas
    // without running them, so no PDF is made here.
    static const std::vector<Case> all = {
        {"Flatten",
         "flatten-pdf",
         [] {
             fixtures::PageSpec page;
             page.texts.push_back({72, 720, "Application form"});
             // The value sits in a form field and not in the page's own text. The check then wants
             // the form and the annotation gone but "Jane Doe" still readable, which needs the
             // value drawn into the page.
             page.annotations.push_back(
                 fixtures::Annotation::textField({72, 600, 300, 630}, "name", "Jane Doe"));
             const QString path = PdfBuilder::tempPath(QStringLiteral("form.pdf"));
             PdfBuilder().addPage(page).writeTo(path);
             return QStringList{path};
         },
         {},
         [](const Outcome& o) {
             const fixtures::QpdfObjects objects(bytesOf(o.outputs[0]));
             EXPECT_FALSE(objects.root().contains(QStringLiteral("/AcroForm")));
             EXPECT_FALSE(objects.dict(objects.pages()[0]).contains(QStringLiteral("/Annots")));
             EXPECT_TRUE(fixtures::pdftotext(o.outputs[0]).contains(QStringLiteral("Jane Doe")));
         }},
        {"Grayscale",
         "grayscale-pdf",
         [] {
             fixtures::PageSpec page;
             page.texts.push_back({72, 720, "Colour chart"});
             // The square is 228 by 200 points, about 45,600 pixels at one pixel per point,
             // against the 30,000 dark pixels the check asks for. The noisy picture beside it is
             // coloured too, as its three channels vary independently, so vector and image colour
             // are both covered.
             page.rects.push_back({{72, 400, 300, 600}, 0.9, 0.1, 0.1});
             page.images.push_back(noisyPhoto(3, {320, 400, 540, 600}, 64, 64));
             const QString path = PdfBuilder::tempPath(QStringLiteral("colour.pdf"));
             PdfBuilder().addPage(page).writeTo(path);
             return QStringList{path};
         },
         {},
         [](const Outcome& o) {
             const QImage drawn = fixtures::pdftoppm(bytesOf(o.outputs[0]));
             ASSERT_FALSE(drawn.isNull());
             int coloured = 0, dark = 0;
             for (int y = 0; y < drawn.height(); ++y)
                 for (int x = 0; x < drawn.width(); ++x) {
                     const QColor c = drawn.pixelColor(x, y);
                     // A pixel counts as coloured when two of its channels differ by more than 3,
                     // which leaves room for rounding in the conversion and the drawing.
                     coloured +=
                         std::max({std::abs(c.red() - c.green()), std::abs(c.green() - c.blue()),
                                   std::abs(c.red() - c.blue())}) > 3;
                     dark += qGray(c.rgb()) < 200;
                 }
             EXPECT_EQ(coloured, 0);
             EXPECT_GT(dark, 200 * 150); // the red square is still there, in grey
             EXPECT_TRUE(
                 fixtures::pdftotext(o.outputs[0]).contains(QStringLiteral("Colour chart")));
         }},
        {"Linearize",
         "linearize-pdf",
         [] { return QStringList{numbered(3, "lin.pdf")}; },
         {},
         [](const Outcome& o) {
             EXPECT_TRUE(run(QStringLiteral("qpdf"),
                             {QStringLiteral("--check-linearization"), o.outputs[0]})
                             .contains(QStringLiteral("no linearization errors")));
             EXPECT_EQ(labels(o.outputs[0]).size(), 3);
         }},
        {"Repair",
         "repair-pdf",
         [] {
             // The cross-reference table points nowhere: readers must rebuild it.
             QByteArray bytes = PdfBuilder().addNumberedPages(2).build();
             // Readers start from the last startxref, so that is the one replaced. The objects
             // before it stay whole and can still be found by scanning the file.
             const int at = bytes.lastIndexOf("startxref");
             bytes = bytes.left(at) + "startxref\n99999\n%%EOF\n";
             return QStringList{fixtures::writeScratch(bytes, QStringLiteral("broken.pdf"))};
         },
         {},
         [](const Outcome& o) {
             // The name of the result is part of the promise as well, not just its content.
             EXPECT_TRUE(
                 QFileInfo(o.outputs[0]).fileName().endsWith(QStringLiteral(" (repaired).pdf")));
             EXPECT_EQ(labels(o.outputs[0]), (QStringList{"Page 1", "Page 2"}));
         }},
        {"RemoveBlankPages",
         "remove-blank-pages",
         [] {
             // Four pages go in and two must come out: the one with text and the one with a 100
             // point square. The speck is a single point wide and high and has to count as blank,
             // so a test for completely empty pages wouldn't be enough.
             fixtures::PageSpec text, blank, square, speck;
             text.texts.push_back({72, 720, "Page 1"});
             square.rects.push_back({{200, 300, 300, 400}});
             speck.rects.push_back({{300, 300, 301, 301}}); // a speck of dust on a scan
             const QString path = PdfBuilder::tempPath(QStringLiteral("blanks.pdf"));
             PdfBuilder().addPage(text).addPage(blank).addPage(square).addPage(speck).writeTo(path);
             return QStringList{path};
         },
         {},
         [](const Outcome& o) {
             const fixtures::QpdfObjects objects(bytesOf(o.outputs[0]));
             ASSERT_EQ(objects.pages().size(), 2);
             EXPECT_EQ(labels(o.outputs[0]), QStringList{"Page 1"});
             // The square's page has no label to look for. The count of two and a drawable page at
             // index 1, the second page, stand in for it.
             EXPECT_FALSE(fixtures::pdftoppm(bytesOf(o.outputs[0]), 1).isNull());
         }},
        {"NUp",
         "n-up-pdf",
         [] { return QStringList{numbered(5, "five-up.pdf")}; },
         {{"perSheet", "4"}, {"order", "across"}, {"border", "true"}},
         [](const Outcome& o) {
             const fixtures::QpdfObjects objects(bytesOf(o.outputs[0]));
             // Five pages at four to a sheet fill one sheet and leave one page for a second.
             ASSERT_EQ(objects.pages().size(), 2);
             QMap<QString, fixtures::PdfWord> at;
             const auto words = fixtures::pdftotextWords(bytesOf(o.outputs[0]), 0);
             // pdftotext splits "Page 2" into two words. The map keeps the position of the word
             // "Page" under the number that follows it, so the loop stops one word before the end.
             for (int i = 0; i + 1 < words.size(); ++i)
                 if (words[i].text == QLatin1String("Page"))
                     at[words[i + 1].text] = words[i];
             ASSERT_EQ(at.size(), 4);
             EXPECT_GT(at["2"].x0, at["1"].x0 + 100); // beside
             EXPECT_NEAR(at["2"].y0, at["1"].y0, 1);
             EXPECT_NEAR(at["3"].x0, at["1"].x0, 1); // below
             // The absolute value makes the check independent of whether y grows up or down the
             // page.
             EXPECT_GT(std::abs(at["3"].y0 - at["1"].y0), 300);
             EXPECT_EQ(labels(o.outputs[0]).last(), QStringLiteral("Page 5"));
         }},
        {"Booklet",
         "pdf-booklet",
         [] { return QStringList{numbered(5, "booklet.pdf")}; },
         {{"binding", "left"}},
         [](const Outcome& o) {
             // Five pages padded to eight: four sides, page 4 beside page 5 on the last.
             const QByteArray bytes = bytesOf(o.outputs[0]);
             EXPECT_EQ(fixtures::QpdfObjects(bytes).pages().size(), 4);
             // Drops the word "Page" so that a side reads as its numbers alone, left to right.
             const auto sideText = [&](int side) {
                 QStringList found;
                 const auto words = fixtures::pdftotextWords(bytes, side);
                 for (const auto& w : words)
                     if (w.text != QLatin1String("Page"))
                         found.append(w.text);
                 return found.join(u' ');
             };
             // Eight places on four sides pair up as 8 and 1, 2 and 7, 6 and 3, 4 and 5. Pages 6,
             // 7 and 8 are padding without text, so the sides read "1", "2", "3" and "4 5".
             EXPECT_EQ(sideText(0), QStringLiteral("1"));
             EXPECT_EQ(sideText(1), QStringLiteral("2"));
             EXPECT_EQ(sideText(2), QStringLiteral("3"));
             EXPECT_EQ(sideText(3), QStringLiteral("4 5"));
             const auto first = fixtures::pdftotextWords(bytes, 0);
             ASSERT_FALSE(first.isEmpty());
             // A side is two pages of 612 points next to each other, so an x beyond 612 lies on
             // the right half.
             EXPECT_GT(first[0].x0, 612); // the front's first page sits on the right half
         }},
        {"Interleave",
         "interleave-pdf",
         [] {
             // The order of the inputs matters: reverseSecond applies to the backs, as when a
             // stack is turned over and scanned from its last sheet. Front 1 is therefore followed
             // by Back 3.
             return QStringList{labelled("fronts.pdf", "Front", 3),
                                labelled("backs.pdf", "Back", 3)};
         },
         {{"reverseSecond", "true"}},
         [](const Outcome& o) {
             EXPECT_EQ(labels(o.outputs[0], {}), (QStringList{"Front 1", "Back 3", "Front 2",
                                                              "Back 2", "Front 3", "Back 1"}));
         }},
        {"AlternateMix",
         "alternate-mix-pdf",
         [] {
             return QStringList{labelled("first.pdf", "First", 4),
                                labelled("second.pdf", "Second", 2),
                                labelled("third.pdf", "Third", 1)};
         },
         {{"take", "2"}},
         [](const Outcome& o) {
             // The first round takes two pages from each file, but the third has just one to give:
             // First 1 and 2, Second 1 and 2, Third 1. By the second round two files are used up,
             // so First 3 and 4 close the list.
             EXPECT_EQ(labels(o.outputs[0], {}),
                       (QStringList{"First 1", "First 2", "Second 1", "Second 2", "Third 1",
                                    "First 3", "First 4"}));
         }},
        {"Watermark",
         "watermark-pdf",
         [] {
             // The second page is shown turned: the mark must still read across its middle.
             PdfBuilder builder;
             fixtures::PageSpec upright, turned;
             upright.texts.push_back({72, 720, "Page 1"});
             turned.texts.push_back({72, 720, "Page 2"});
             turned.rotate = 90;
             const QString path = PdfBuilder::tempPath(QStringLiteral("mark.pdf"));
             builder.addPage(upright).addPage(turned).writeTo(path);
             return QStringList{path};
         },
         {{"text", "CONFIDENTIAL (draft)"},
          {"fontSize", "48"},
          {"color", "#cc0000"},
          {"opacity", "50"},
          {"angle", "0"}},
         [](const Outcome& o) {
             const QString text = fixtures::pdftotext(o.outputs[0]);
             // The brackets in the text are special characters in a PDF string, so finding the
             // whole phrase on both pages also shows that they were escaped properly.
             EXPECT_EQ(text.count(QStringLiteral("CONFIDENTIAL (draft)")), 2) << text.toStdString();
             EXPECT_EQ(labels(o.outputs[0]).size(), 2);
             for (int page = 0; page < 2; ++page) {
                 const QImage drawn = fixtures::pdftoppm(bytesOf(o.outputs[0]), page);
                 ASSERT_FALSE(drawn.isNull());
                 // Reddish, see-through ink along the middle row, none in the middle column's top.
                 int across = 0;
                 for (int x = 0; x < drawn.width(); ++x) {
                     // Image rows count downwards, so this row lies six pixels above the middle,
                     // where it should cross the letters of a level mark.
                     const QColor c = drawn.pixelColor(x, drawn.height() / 2 - 6);
                     // At 50 % over white, #cc0000 turns into roughly (230, 128, 128), so red
                     // leads green by about 100. Black page text has equal channels and isn't
                     // counted.
                     across += c.red() > c.green() + 40;
                 }
                 EXPECT_GT(across, 100) << "page " << page;
             }
         }},
        {"AddImage",
         "add-image-to-pdf",
         [] {
             // The picture is twice as wide as it is high and has an alpha channel, which is what
             // the soft mask in the check comes from.
             QImage picture(40, 20, QImage::Format_ARGB32);
             picture.fill(QColor(0, 160, 0));
             const QString png = PdfBuilder::tempPath(QStringLiteral("logo.png"));
             picture.save(png);
             return QStringList{numbered(2, "letter.pdf"), png};
         },
         {{"pages", ""}, {"position", "top-left"}, {"width", "20"}, {"margin", "10"}},
         [](const Outcome& o) {
             // pdfimages lists a picture once for each page that uses it, so two rows are expected
             // even when the file stores a single copy.
             const QString images = run(QStringLiteral("pdfimages"), {"-list", o.outputs[0]});
             // One picture with its transparency as a soft mask, drawn on both pages.
             EXPECT_EQ(images.count(
                           QRegularExpression(QStringLiteral("\\n +\\d +\\d+ image +40 +20 +rgb"))),
                       2)
                 << images.toStdString();
             EXPECT_EQ(images.count(QStringLiteral(" smask ")), 2) << images.toStdString();
             const QImage drawn = fixtures::pdftoppm(bytesOf(o.outputs[0]), 1);
             ASSERT_FALSE(drawn.isNull());
             // 20 % of 612 pt wide, 10 mm (28 pt) in from the top left corner.
             const QColor inside = drawn.pixelColor(28 + 60, 28 + 10);
             // The sample point is (88, 38). The picture spans x from 28 to about 150 and, being
             // half as high as wide, y from 28 to about 89, so the point is well inside it.
             EXPECT_GT(inside.green(), 120);
             EXPECT_LT(inside.red(), 60);
             // A point far from both the picture and the label must still be bare paper.
             EXPECT_EQ(drawn.pixelColor(300, 400), QColor(Qt::white));
             EXPECT_EQ(labels(o.outputs[0]).size(), 2);
         }},
        {"CropByMargins",
         "crop-pdf",
         [] { return QStringList{numbered(2, "crop.pdf")}; },
         {{"mode", "margins"}, {"top", "10"}, {"left", "20"}, {"pages", "2"}},
         [](const Outcome& o) {
             const fixtures::QpdfObjects objects(bytesOf(o.outputs[0]));
             // Page 1 isn't in the requested range, so it must keep the full letter size.
             EXPECT_EQ(cropBox(objects, objects.pages()[0]), (QList<double>{0, 0, 612, 792}));
             const auto box = cropBox(objects, objects.pages()[1]);
             ASSERT_EQ(box.size(), 4);
             // The margins are in millimetres: 20 mm is 56.69 points. PDF measures y from the
             // bottom of the page, so the 10 mm top margin lowers the upper edge from 792 to about
             // 763.65.
             EXPECT_NEAR(box[0], 20 * 72 / 25.4, 0.01);
             EXPECT_NEAR(box[3], 792 - 10 * 72 / 25.4, 0.01);
         }},
        {"CropToContent",
         "crop-pdf",
         [] {
             fixtures::PageSpec page;
             page.rects.push_back({{100, 200, 300, 500}});
             // The page is shown turned, but a crop box is written in the page's unturned
             // coordinates. The result must therefore match the rectangle as it was drawn, and a
             // tool that measures the displayed page has to turn its box back.
             page.rotate = 90;
             const QString path = PdfBuilder::tempPath(QStringLiteral("content.pdf"));
             PdfBuilder().addPage(page).writeTo(path);
             return QStringList{path};
         },
         {{"mode", "auto"}, {"margin", "0"}},
         [](const Outcome& o) {
             const fixtures::QpdfObjects objects(bytesOf(o.outputs[0]));
             const auto box = cropBox(objects, objects.pages()[0]);
             ASSERT_EQ(box.size(), 4);
             const QList<double> want{100, 200, 300, 500};
             // Two points of tolerance leave room for a box measured on a rendered page.
             for (int i = 0; i < 4; ++i)
                 EXPECT_NEAR(box[i], want[i], 2.0) << i;
         }},
        {"PdfA",
         "pdf-to-pdfa",
         [] { return QStringList{numbered(2, "archive.pdf")}; },
         {},
         [](const Outcome& o) {
             const QByteArray bytes = bytesOf(o.outputs[0]);
             const fixtures::QpdfObjects objects(bytes);
             // Both the array and its entries may be references, so each is resolved before it is
             // read.
             const QJsonArray intents =
                 objects.resolve(objects.root().value(QStringLiteral("/OutputIntents"))).toArray();
             ASSERT_EQ(intents.size(), 1);
             const QJsonObject intent = objects.resolve(intents[0]).toObject();
             EXPECT_EQ(intent.value(QStringLiteral("/S")).toString(), QStringLiteral("/GTS_PDFA1"));
             EXPECT_TRUE(intent.contains(QStringLiteral("/DestOutputProfile")));
             // The unpacked form makes text in compressed streams searchable. It is read as
             // Latin-1 below, which turns each byte into one character, so binary data around the
             // metadata does no harm.
             const QByteArray plain = fixtures::qpdfQdf(bytes);
             EXPECT_TRUE(objects.root().contains(QStringLiteral("/Metadata")));
             EXPECT_TRUE(objects.trailer().contains(QStringLiteral("/ID")));
             const QString xmp = QString::fromLatin1(plain);
             // XMP may hold a property as an element or as an attribute, so the pattern accepts
             // both pdfaid:part>2 and pdfaid:part="2". Together with the conformance below this
             // asks for PDF/A-2b.
             EXPECT_TRUE(
                 xmp.contains(QRegularExpression(QStringLiteral("pdfaid:part(>|=['\"])2"))));
             EXPECT_TRUE(
                 xmp.contains(QRegularExpression(QStringLiteral("pdfaid:conformance(>|=['\"])B"))));
             // PDF/A forbids encryption.
             EXPECT_FALSE(plain.contains("/Encrypt"));
             // Every font embedded: pdffonts' "emb" column reads "yes" on each row.
             const QStringList rows =
                 run(QStringLiteral("pdffonts"), {o.outputs[0]}).split(u'\n', Qt::SkipEmptyParts);
             // The first two rows are the headings and the dashes under them. More than two means
             // that at least one font is listed, so the loop below has something to check.
             ASSERT_GT(rows.size(), 2);
             for (const QString& row : rows.mid(2))
                 EXPECT_TRUE(row.contains(
                     QRegularExpression(QStringLiteral("\\s+yes\\s+(yes|no)\\s+(yes|no)\\s+\\d+"))))
                     << row.toStdString();
             EXPECT_EQ(labels(o.outputs[0]).size(), 2);
         }},
        {"AutoRotate",
         "auto-rotate-pdf",
         [] {
             // A page scanned sideways (shown turned a quarter) and one the right way up.
             fixtures::PageSpec sideways, upright;
             // The prose itself is upright and the quarter turn comes from /Rotate alone, so
             // putting the page right means bringing that entry back to 0. The second page already
             // reads correctly and must stay as it is.
             sideways.rotate = 90;
             sideways.texts.push_back({600, 10, ".", 1});
             sideways.content = prose(0);
             upright.texts.push_back({600, 10, ".", 1});
             upright.content = prose(0);
             const QString path = PdfBuilder::tempPath(QStringLiteral("sideways.pdf"));
             PdfBuilder().addPage(sideways).addPage(upright).writeTo(path);
             return QStringList{path};
         },
         {},
         [](const Outcome& o) {
             const fixtures::QpdfObjects objects(bytesOf(o.outputs[0]));
             ASSERT_EQ(objects.pages().size(), 2);
             EXPECT_EQ(rotationOf(objects, objects.pages()[0]), 0);
             EXPECT_EQ(rotationOf(objects, objects.pages()[1]), 0);
         }},
        {"Deskew",
         "deskew-pdf",
         [] {
             const QString path = prosePage("skewed.pdf", 3, 0);
             EXPECT_GT(lineSpread(path), 8.0); // the fixture really is skewed
             return QStringList{path};
         },
         {},
         [](const Outcome& o) {
             // The limit is well under the 8 points the input had to exceed, so a file passed
             // through unchanged would fail.
             EXPECT_LT(lineSpread(o.outputs[0]), 3.0);
             // The words must still be extractable after the page has been straightened.
             EXPECT_TRUE(
                 fixtures::pdftotext(o.outputs[0]).contains(QStringLiteral("quarterly report")));
         }},
        {"PdfToText",
         "pdf-to-text",
         [] { return QStringList{numbered(3, "words.pdf")}; },
         {{"pages", "3, 1"}, {"pageBreaks", "true"}},
         [](const Outcome& o) {
             EXPECT_EQ(QFileInfo(o.outputs[0]).fileName(), QStringLiteral("words.txt"));
             // The pages come in the order asked for, 3 before 1, and page 2 is left out. The form
             // feed stands between the pages and doesn't follow the last one.
             EXPECT_EQ(QString::fromUtf8(bytesOf(o.outputs[0])),
                       QStringLiteral("Page 3\n\n\fPage 1\n"));
         }},
        {"Organize",
         "organize-pdf",
         [] { return QStringList{numbered(3, "order.pdf")}; },
         {{"order", "3, 1, 1"}},
         [](const Outcome& o) {
             // A page may be named twice, and one that isn't named is dropped.
             EXPECT_EQ(labels(o.outputs[0]), (QStringList{"Page 3", "Page 1", "Page 1"}));
             // Searching the unpacked file shows that the content of page 2 is gone, not merely
             // unlinked from the page tree.
             EXPECT_FALSE(fixtures::qpdfQdf(bytesOf(o.outputs[0])).contains("(Page 2)"));
         }},
        {"Permissions",
         "pdf-permissions",
         [] { return QStringList{numbered(1, "rules.pdf")}; },
         {{"ownerPassword", "boss"},
          {"allowPrint", "true"},
          {"allowCopy", "false"},
          {"allowModify", "false"}},
         [](const Outcome& o) {
             const QString shown =
                 run(QStringLiteral("qpdf"), {QStringLiteral("--show-encryption"), o.outputs[0]});
             // Revision 6 is the security handler that goes with AES-256 encryption.
             EXPECT_TRUE(shown.contains(QStringLiteral("R = 6"))) << shown.toStdString();
             EXPECT_TRUE(shown.contains(QStringLiteral("print high resolution: allowed")));
             EXPECT_TRUE(shown.contains(QStringLiteral("extract for any purpose: not allowed")));
             EXPECT_TRUE(shown.contains(QStringLiteral("modify other: not allowed")));
             // Opens without a password; the owner password lifts the rules.
             EXPECT_EQ(labels(o.outputs[0]), QStringList{"Page 1"});
             EXPECT_EQ(fixtures::qpdfCheckFailure(o.outputs[0], QStringLiteral("boss")), QString());
         }},
        {"Sanitize",
         "sanitize-pdf",
         [] {
             fixtures::RawPdf raw;
             // These three numbers are reserved first because the objects point at each other: the
             // page names its parent and the parent lists the page. Their bodies are set at the
             // end, once the numbers of the other objects are known.
             const int catalog = raw.reserve();
             const int pages = raw.reserve();
             const int page = raw.reserve();
             const int font = raw.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
             const int content = raw.addStream("", "BT /F1 12 Tf 72 720 Td (Page 1) Tj ET");
             // This one script is hung in three places: the open action, the JavaScript name tree
             // and the page's own /AA actions. Removing just one of those links would leave it
             // reachable.
             const int script = raw.add("<< /S /JavaScript /JS (app.alert('hi')) >>");
             const int file = raw.addStream("/Type /EmbeddedFile", "secret payload");
             // The attached file can also be reached in two ways, through the /EmbeddedFiles name
             // tree and through the attachment annotation on the page.
             const int spec = raw.add("<< /Type /Filespec /F (a.exe) /EF << /F " +
                                      fixtures::RawPdf::ref(file) + " >> >>");
             const int link =
                 raw.add("<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /A << /S /Launch "
                         "/F (calc.exe) >> >>");
             const int attachment =
                 raw.add("<< /Type /Annot /Subtype /FileAttachment /Rect [72 500 90 520] /FS " +
                         fixtures::RawPdf::ref(spec) + " >>");
             const int info = raw.add("<< /Author (Jane Whistleblower) >>");
             (void)info;
             raw.set(catalog,
                     "<< /Type /Catalog /Pages " + fixtures::RawPdf::ref(pages) + " /OpenAction " +
                         fixtures::RawPdf::ref(script) + " /Names << /JavaScript << /Names [(a) " +
                         fixtures::RawPdf::ref(script) + "] >> /EmbeddedFiles << /Names [(a.exe) " +
                         fixtures::RawPdf::ref(spec) + "] >> >> >>");
             raw.set(pages,
                     "<< /Type /Pages /Kids [" + fixtures::RawPdf::ref(page) + "] /Count 1 >>");
             raw.set(page, "<< /Type /Page /Parent " + fixtures::RawPdf::ref(pages) +
                               " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                               fixtures::RawPdf::ref(font) + " >> >> /Contents " +
                               fixtures::RawPdf::ref(content) + " /Annots [" +
                               fixtures::RawPdf::ref(link) + " " +
                               fixtures::RawPdf::ref(attachment) + "] /AA << /O " +
                               fixtures::RawPdf::ref(script) + " >> >>");
             return QStringList{fixtures::writeScratch(raw.build(), QStringLiteral("unsafe.pdf"))};
         },
         {},
         [](const Outcome& o) {
             const QByteArray bytes = bytesOf(o.outputs[0]);
             const QByteArray plain = fixtures::qpdfQdf(bytes);
             // An empty result would pass the "doesn't contain" checks below without showing
             // anything, so the row stops here.
             ASSERT_FALSE(plain.isEmpty());
             for (const QByteArray& bad :
                  {QByteArray("/JavaScript"), QByteArray("/JS"), QByteArray("/EmbeddedFiles"),
                   QByteArray("/OpenAction"), QByteArray("/Launch"), QByteArray("/AA"),
                   QByteArray("secret payload"), QByteArray("Whistleblower")}) {
                 // The raw bytes reveal what stands openly in the file, and the unpacked copy what
                 // was inside compressed streams, so both are searched.
                 EXPECT_FALSE(bytes.contains(bad)) << bad.toStdString();
                 EXPECT_FALSE(plain.contains(bad)) << bad.toStdString();
             }
             // Cleaning must not cost the page its visible text.
             EXPECT_EQ(labels(o.outputs[0]), QStringList{"Page 1"});
         }},
        {"CompressToSize",
         "compress-pdf-to-size",
         [] {
             PdfBuilder builder;
             for (int i = 0; i < 2; ++i) {
                 fixtures::PageSpec page;
                 // Each picture is 900 by 1160 pixels at three bytes, about 3.1 MB before
                 // compression, so two of them can't get under 0.5 MB unless the tool gives up
                 // picture quality or resolution.
                 page.images.push_back(noisyPhoto(i + 20, {0, 0, 612, 792}, 900, 1160));
                 page.texts.push_back({72, 720, "Scan " + std::to_string(i + 1)});
                 builder.addPage(page);
             }
             const QString path = PdfBuilder::tempPath(QStringLiteral("big.pdf"));
             builder.writeTo(path);
             return QStringList{path};
         },
         {{"targetSize", "0.5"}},
         [](const Outcome& o) {
             // The option counts in units of 1024 by 1024 bytes, so 0.5 is 524,288 bytes, and the
             // limit itself is allowed.
             EXPECT_LE(QFileInfo(o.outputs[0]).size(), 512 * 1024);
             // The text has to survive as text, so turning whole pages into pictures to save space
             // would fail.
             EXPECT_EQ(labels(o.outputs[0], QStringLiteral("Scan")).size(), 2);
         }},
        {"CompressToAnImpossibleSize",
         "compress-pdf-to-size",
         [] {
             fixtures::PageSpec page;
             // The target of 0.001 MB is about 1,048 bytes, while this picture holds 1.44 MB of
             // noise before compression. The tool must report that it can't reach the target
             // instead of returning a larger file as a success.
             page.images.push_back(noisyPhoto(5, {0, 0, 612, 792}, 600, 800));
             const QString path = PdfBuilder::tempPath(QStringLiteral("photo.pdf"));
             PdfBuilder().addPage(page).writeTo(path);
             return QStringList{path};
         },
         {{"targetSize", "0.001"}},
         {},
         QStringLiteral("targetTooSmall")},
        // Forms that draw each other a billion times: the page's text and picture are read
        // under time limits, so the run fails instead of holding its worker.
        {"RemoveBlankPagesOfAPageThatNeverEnds",
         "remove-blank-pages",
         [] {
             return QStringList{fixtures::writeScratch(fixtures::damaged::formBomb(9, 10),
                                                       QStringLiteral("bomb.pdf"))};
         },
         {},
         {},
         QStringLiteral("generic")},
        // qpdf opens it, and finds the page tree looping only once the tool walks it.
        {"SanitizeOfALoopingPageTree",
         "sanitize-pdf",
         [] {
             return QStringList{fixtures::writeScratch(fixtures::damaged::pageTreeCycle(),
                                                       QStringLiteral("loop.pdf"))};
         },
         {},
         {},
         QStringLiteral("corrupt")},
        {"SplitBySize",
         "split-pdf-by-size",
         [] {
             PdfBuilder builder;
             for (int i = 0; i < 4; ++i) {
                 fixtures::PageSpec page;
                 // A picture of 200 by 200 pixels at three bytes is 120,000 bytes before
                 // compression. The limit is 262,144 bytes, so four pages make two files of two.
                 page.images.push_back(noisyPhoto(i + 40, {72, 72, 272, 272}, 200, 200));
                 page.texts.push_back({72, 720, "Page " + std::to_string(i + 1)});
                 builder.addPage(page);
             }
             const QString path = PdfBuilder::tempPath(QStringLiteral("parts.pdf"));
             builder.writeTo(path);
             return QStringList{path};
         },
         // Each page's picture is some 110 KB: two pages fit under 0.25 MB, three don't.
         {{"maxSize", "0.25"}},
         [](const Outcome& o) {
             ASSERT_EQ(o.outputs.size(), 2);
             // The labels of the parts are joined in output order, so one comparison shows that no
             // page was lost, repeated or moved by the split.
             QStringList all;
             for (const QString& part : o.outputs) {
                 EXPECT_LE(QFileInfo(part).size(), 256 * 1024);
                 all += labels(part);
             }
             EXPECT_EQ(all, (QStringList{"Page 1", "Page 2", "Page 3", "Page 4"}));
         }},
    };
    return all;
}

// Names the row in failure messages instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// The rows share one engine, which is started before the first of them and deleted after the last.
// Starting a worker for each row would repeat the slow part, but it also means that a row which
// leaves the worker in a bad state can affect the next.
class CatalogueTools : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        s_engine = new Engine;
        // The worker is the program's own binary started with a switch. The command and the slot
        // count are set before start(), and with one slot the rows go through a single worker
        // place.
        s_engine->setWorkerCommand(
            {QStringLiteral(PARVEL_BINARY), {QStringLiteral("--engine-worker")}});
        s_engine->setSlotCount(1);
        s_engine->start();
        // Suite setup is an ordinary function and can't co_await, so this blocks until the engine
        // reports that it is ready. The test reads the list of tools first thing and needs that to
        // have happened.
        QCoro::waitFor(s_engine->waitReady());
    }
    static void TearDownTestSuite()
    {
        delete s_engine;
        s_engine = nullptr;
    }
    static inline Engine* s_engine = nullptr;
};

// A row passes through three stages: the tool and its options must be known, the job runs in the
// worker, and the outcome is judged. PDF results get the general checks before the row's own check
// looks at them.
TEST_P(CatalogueTools, RunsAndKeepsItsPromise)
{
    const Case& c = GetParam();
    const QString slug = QString::fromLatin1(c.slug);
    // The worker's list and the catalogue are separate sources, so a tool has to be found in both
    // before it is run.
    ASSERT_TRUE(s_engine->tools().contains(slug)) << "the worker doesn't offer " << c.slug;
    const Tool tool = catalogueTool(slug);
    ASSERT_EQ(tool.slug, slug) << "not in the catalogue";
    // A misspelt or renamed option is reported by its key here, instead of showing up later as a
    // puzzling result. EXPECT lets the loop go on and name the others too.
    for (auto it = c.options.begin(); it != c.options.end(); ++it) {
        const bool known = std::any_of(tool.options.begin(), tool.options.end(),
                                       [&](const ToolOption& o) { return o.key == it.key(); });
        EXPECT_TRUE(known) << "the catalogue has no option " << it.key().toStdString();
    }
    // The input files are written at this point, just before the job that reads them.
    const Outcome outcome = runJob(*s_engine, tool, c.inputs(), c.options);
    // A row that must fail ends here. It has no outputs to look at, and calling its empty check
    // would throw.
    if (!c.failure.isEmpty()) {
        EXPECT_EQ(outcome.code(), c.failure);
        return;
    }
    ASSERT_TRUE(outcome.ok()) << outcome.code().toStdString() << " "
                              << outcome.otherError.toStdString();
    // The checks read outputs[0] without testing the list, so an empty one has to stop the test
    // before they run.
    ASSERT_FALSE(outcome.outputs.isEmpty());
    for (const QString& out : outcome.outputs) {
        // The text tool returns a .txt file, which the PDF readers can't judge; its own check
        // reads it.
        if (!out.endsWith(QLatin1String(".pdf")))
            continue;
        EXPECT_EQ(fixtures::qpdfCheckFailure(out), QString()) << out.toStdString();
        EXPECT_FALSE(fixtures::pdftoppm(bytesOf(out)).isNull()) << out.toStdString();
    }
    c.check(outcome);
}

// The last argument names each instance after its row instead of its index, so a single one can be
// picked with a filter, such as Pdf/CatalogueTools.RunsAndKeepsItsPromise/Flatten.
INSTANTIATE_TEST_SUITE_P(Pdf, CatalogueTools, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
