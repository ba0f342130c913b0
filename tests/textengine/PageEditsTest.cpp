// Redaction and picture edits, run as the bridge runs them, judged by independent readers:
// pdftotext for text, pdftoppm for pixels and qpdf's uncompressed rewrite for what the bytes
// still hold.
#include "AwaitTask.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "textengine/PageTextEngine.h"
#include "textengine/TextEngine.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

using namespace parvel;
using namespace parvel::fixtures;
using nlohmann::json;

namespace {

struct Engine {
    PageTextEngine engine;
    explicit Engine(const QByteArray& pdf) { engine.run("open", json::array({pdf.toBase64().toStdString()})); }

    QByteArray redact(int page, const json& rects, const json& colour)
    {
        return pdfOf(engine.run("redact", json::array({page, rects.dump(), colour.dump()})));
    }
    QByteArray editImages(int page, const json& edits)
    {
        return pdfOf(engine.run("editImages", json::array({page, edits.dump()})));
    }
    QString error(const char* command, const json& args)
    {
        try {
            engine.run(command, args);
        } catch (const EngineError& e) {
            return e.message();
        }
        return QStringLiteral("(no error)");
    }
    QList<TextLine> lines(int page) { return engine_json::decodeLines(engine.run("lines", json::array({page})).toUtf8()); }
    QList<PageImage> images(int page)
    {
        return engine_json::decodeImages(engine.run("images", json::array({page})).toUtf8());
    }

    static QByteArray pdfOf(const QString& answer)
    {
        return QByteArray::fromBase64(engine_json::decodePDFOut(answer.toUtf8()).pdf.toLatin1());
    }
};

json rect(double x, double y, double w, double h)
{
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

// Whether the bytes still hold `text`, as a literal string or in hex.
bool holds(const QByteArray& qdf, const QByteArray& text)
{
    return qdf.contains(text) || qdf.toLower().contains(text.toHex());
}

QColor pixel(const QImage& page, double x, double y)
{
    return page.pixelColor(int(x), page.height() - 1 - int(y));
}

bool near(const QColor& a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

int countOf(const QByteArray& haystack, const QByteArray& needle)
{
    int n = 0;
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1))
        ++n;
    return n;
}

QByteArray png(const QColor& colour, int w = 8, int h = 8)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Three lines set so tightly (13 points apart at 12 points) that the font boxes of neighbours
// overlap: an area that covers the middle line's box reaches into both others.
PageSpec tightLines()
{
    PageSpec page;
    page.texts.push_back({72, 720, "Public header", 12, Font::DejaVuSans});
    page.texts.push_back({72, 707, "Secret account 12345", 12, Font::DejaVuSans});
    page.texts.push_back({72, 694, "Public footer", 12, Font::DejaVuSans});
    return page;
}

const TextLine* lineWith(const QList<TextLine>& lines, const QString& text)
{
    for (const TextLine& l : lines) {
        if (l.text == text)
            return &l;
    }
    return nullptr;
}

} // namespace

TEST(Redact, RemovesTheCoveredLineForGoodAndKeepsItsNeighbours)
{
    Engine e(PdfBuilder().addPage(tightLines()).build());
    const QList<TextLine> before = e.lines(0);
    // The middle line's full font box (DejaVu Sans: 0.928 em up, 0.236 em down).
    const QByteArray out = e.redact(0, json::array({rect(70, 704.1, 200, 14)}), json::array({0, 0, 0}));

    const QString text = pdftotext(out);
    EXPECT_TRUE(text.contains("Public header")) << text.toStdString();
    EXPECT_TRUE(text.contains("Public footer")) << text.toStdString();
    EXPECT_FALSE(text.contains("Secret")) << text.toStdString();
    EXPECT_FALSE(text.contains("12345")) << text.toStdString();

    const QByteArray qdf = qpdfQdf(out);
    ASSERT_FALSE(qdf.isEmpty());
    EXPECT_FALSE(holds(qdf, "Secret"));
    EXPECT_FALSE(holds(qdf, "12345"));
    EXPECT_EQ(qpdfCheckFailure(out), QString());

    // The neighbours stay exactly where they were.
    const QList<TextLine> after = e.lines(0);
    for (const char* kept : {"Public header", "Public footer"}) {
        const TextLine* b = lineWith(before, kept);
        const TextLine* a = lineWith(after, kept);
        ASSERT_TRUE(b && a) << kept;
        EXPECT_EQ(a->x, b->x);
        EXPECT_EQ(a->y, b->y);
        EXPECT_EQ(a->w, b->w);
    }

    const QImage page = pdftoppm(out);
    ASSERT_FALSE(page.isNull());
    EXPECT_TRUE(near(pixel(page, 150, 711), Qt::black));
}

TEST(Redact, TakesOutOneWordAndLeavesTheRestOfTheLineInPlace)
{
    PageSpec page;
    page.texts.push_back({72, 700, "Name: John Smith", 12, Font::Helvetica});
    Engine e(PdfBuilder().addPage(page).build());
    const TextLine line = e.lines(0).value(0);
    // "Name: " is about 35 points wide at 12 points; "John" the next 25.
    const QByteArray out = e.redact(0, json::array({rect(108, 696, 30, 14)}), json::array({1, 1, 1}));

    const QString text = pdftotext(out);
    EXPECT_FALSE(text.contains("John")) << text.toStdString();
    EXPECT_TRUE(text.contains("Name:")) << text.toStdString();
    EXPECT_TRUE(text.contains("Smith")) << text.toStdString();
    EXPECT_FALSE(holds(qpdfQdf(out), "John"));

    // "Smith" still ends where the line ended.
    double end = 0;
    for (const TextLine& l : e.lines(0)) {
        if (l.text.endsWith("Smith"))
            end = l.x + l.w;
    }
    EXPECT_NEAR(end, line.x + line.w, 0.01);
    // White-out: the area is painted white.
    EXPECT_TRUE(near(pixel(pdftoppm(out), 118, 703), Qt::white, 10));
}

TEST(Redact, DropsPathsInsideTheAreaAndClipsThoseThatCrossIt)
{
    PageSpec page;
    page.rects.push_back({{300, 300, 310, 310}, 1, 0, 0});       // a red dot inside the area
    page.lines.push_back({100, 305, 500, 305, 4, 0, 0, 1});      // a blue rule across it
    page.texts.push_back({72, 700, "Keep me", 12, Font::Helvetica});
    Engine e(PdfBuilder().addPage(page).build());
    // No colour: nothing is painted, so what is left shows.
    const QByteArray out = e.redact(0, json::array({rect(280, 280, 50, 50)}), nullptr);

    const QImage image = pdftoppm(out);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(near(pixel(image, 305, 305), Qt::white, 10)); // dot and rule gone here
    EXPECT_TRUE(near(pixel(image, 290, 305), Qt::white, 10));
    EXPECT_TRUE(near(pixel(image, 200, 305), Qt::blue));      // the rule outside stays
    EXPECT_TRUE(near(pixel(image, 400, 305), Qt::blue));
    // The dot is gone from the content, not just hidden.
    EXPECT_FALSE(qpdfQdf(out).contains("1 0 0 rg"));
    EXPECT_TRUE(pdftotext(out).contains("Keep me"));
}

TEST(Redact, BlanksPicturePixelsUnderTheAreaAndDropsCoveredPictures)
{
    PageSpec page;
    Image partly; // red to blue, left to right
    partly.rect = {100, 100, 200, 200};
    Image covered;
    covered.rect = {400, 400, 450, 450};
    page.images = {partly, covered};
    Engine e(PdfBuilder().addPage(page).build());
    const QByteArray out =
        e.redact(0, json::array({rect(90, 90, 60, 60), rect(390, 390, 70, 70)}), nullptr);

    const QImage image = pdftoppm(out);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(near(pixel(image, 120, 120), Qt::white, 10)); // blanked
    EXPECT_TRUE(near(pixel(image, 120, 180), QColor(230, 0, 25), 50)); // kept, reddish
    EXPECT_TRUE(near(pixel(image, 190, 120), QColor(25, 0, 230), 50)); // kept, bluish
    EXPECT_TRUE(near(pixel(image, 425, 425), Qt::white, 10));

    // The covered picture is gone and the other one replaced: one picture left in the file.
    EXPECT_EQ(countOf(qpdfQdf(out), "/Subtype /Image"), 1);
    EXPECT_EQ(e.images(0).size(), 1);
}

TEST(Redact, ReachesIntoFormsWithoutChangingTheirOtherText)
{
    PageSpec page;
    Form form;
    form.x = 50;
    form.y = 400;
    form.texts.push_back({20, 100, "Form secret", 12, Font::Helvetica});
    form.texts.push_back({20, 60, "Form public", 12, Font::Helvetica});
    Image picture;
    picture.rect = {100, 0, 180, 40};
    form.images.push_back(picture);
    page.forms.push_back(form);
    Engine e(PdfBuilder().addPage(page).build());
    // The form's "Form secret" sits at (70, 500) on the page; its picture at (150..230, 400..440).
    const QByteArray out =
        e.redact(0, json::array({rect(65, 495, 80, 16), rect(140, 390, 100, 60)}), json::array({0, 0, 0}));

    const QString text = pdftotext(out);
    EXPECT_FALSE(text.contains("secret")) << text.toStdString();
    EXPECT_TRUE(text.contains("Form public")) << text.toStdString();
    const QByteArray qdf = qpdfQdf(out);
    EXPECT_FALSE(holds(qdf, "Form secret"));
    EXPECT_EQ(countOf(qdf, "/Subtype /Image"), 0);
}

TEST(Redact, RefusesBadAreasAndKeepsTheDocument)
{
    Engine e(PdfBuilder().addPage(tightLines()).build());
    EXPECT_EQ(e.error("redact", json::array({0, "[{\"x\":1}]", "null"})),
              "An area to redact needs x, y, width and height.");
    EXPECT_EQ(e.error("redact", json::array({0, "not json", "null"})), "The areas to redact aren't valid JSON.");
    EXPECT_EQ(e.error("redact", json::array({0, "[]", "\"red\""})), "The colour must be a list of numbers.");
    EXPECT_EQ(e.error("redact", json::array({3, "[]", "null"})), "Page 4 doesn't exist.");
    EXPECT_EQ(e.lines(0).size(), 3);
}

TEST(EditImages, MovesResizesReplacesAndDeletesInDrawingOrder)
{
    PageSpec page;
    Image under; // red to blue
    under.rect = {100, 100, 200, 200};
    Image over;
    over.rect = {300, 100, 400, 200};
    over.from[0] = over.to[0] = 0;
    over.from[1] = over.to[1] = 255;
    over.from[2] = over.to[2] = 0;
    Image gone;
    gone.rect = {100, 500, 150, 550};
    page.images = {under, over, gone};
    page.texts.push_back({72, 700, "Caption", 12, Font::Helvetica});
    Engine e(PdfBuilder().addPage(page).build());
    const QList<PageImage> before = e.images(0);
    ASSERT_EQ(before.size(), 3);

    // "i0" moves under "i1" and doubles in width; "i1" becomes magenta; "i2" goes.
    const json edits = json::array({
        {{"id", before[0].id.toStdString()}, {"rect", rect(250, 100, 200, 100)}},
        {{"id", before[1].id.toStdString()}, {"replace", png(Qt::magenta).toBase64().toStdString()}, {"replaceType", "png"}},
        {{"id", before[2].id.toStdString()}, {"delete", true}},
    });
    const QByteArray out = e.editImages(0, edits);

    const QList<PageImage> after = e.images(0);
    ASSERT_EQ(after.size(), 2);
    EXPECT_NEAR(after[0].x, 250, 0.01);
    EXPECT_NEAR(after[0].y, 100, 0.01);
    EXPECT_NEAR(after[0].width, 200, 0.01);
    EXPECT_NEAR(after[0].height, 100, 0.01);
    EXPECT_EQ(after[1].pixelWidth, 8);

    const QImage image = pdftoppm(out);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(near(pixel(image, 350, 150), Qt::magenta)); // drawn later, so on top
    EXPECT_TRUE(near(pixel(image, 260, 150), QColor(230, 0, 25), 60));
    EXPECT_TRUE(near(pixel(image, 150, 150), Qt::white, 10)); // moved away
    EXPECT_TRUE(near(pixel(image, 125, 525), Qt::white, 10)); // deleted
    EXPECT_TRUE(pdftotext(out).contains("Caption"));
    EXPECT_EQ(qpdfCheckFailure(out), QString());
}

TEST(EditImages, RefusesPicturesItCannotEdit)
{
    PageSpec page;
    page.images.push_back({});
    Form form;
    form.images.push_back({});
    page.forms.push_back(form);
    Engine e(PdfBuilder().addPage(page).build());
    const QList<PageImage> images = e.images(0);
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(e.error("editImages", json::array({0, R"([{"id":"i5","delete":true}])"})),
              "There's no picture “i5” on this page.");
    EXPECT_EQ(e.error("editImages", json::array({0, "[{\"id\":\"" + images[1].id.toStdString() + "\",\"delete\":true}]"})),
              QStringLiteral("The picture “%1” can't be edited.").arg(images[1].id));
    EXPECT_EQ(e.error("editImages", json::array({0, R"([{"id":"i0","replace":"not a picture"}])"})),
              "The new picture couldn't be read.");
    EXPECT_EQ(e.images(0), images);
}

TEST(TextEngineBridge, RedactAndEditImagesAnswerThePdfAndReleaseTheWindowsDocument)
{
    TextEngine engine;
    const QByteArray pdf = PdfBuilder().addPage(tightLines()).build();
    const TextEngine::Source source{{QStringLiteral("doc"), 1}, [pdf] { return std::optional<QByteArray>(pdf); }};

    // A rectangle drawn from its top right corner is standardised before it is sent.
    const QByteArray out = waitOrThrow(engine.redact(source, 0, {EngineRect{270, 718.1, -200, -14}}, QList<double>{0, 0, 0}));
    EXPECT_FALSE(pdftotext(out).contains("Secret"));
    EXPECT_FALSE(engine.openedRevision().has_value());
    const int sent = engine.documentsSent();

    // The next command on the window's document sends it again.
    const QList<TextLine> lines = waitOrThrow(engine.lines(source, 0));
    EXPECT_EQ(lines.size(), 3);
    EXPECT_EQ(engine.documentsSent(), sent + 1);

    ImageEdit remove;
    remove.id = QStringLiteral("i0");
    remove.remove = true;
    try {
        waitOrThrow(engine.editImages(source, 0, {remove}));
        ADD_FAILURE() << "editImages of a missing picture succeeded";
    } catch (const TextEngine::Failure& f) {
        EXPECT_EQ(f.message(), "There's no picture “i0” on this page.");
    }
}
