/*
 * Runs the page tools on PDFs built on the spot and checks both the reply and the saved file. The
 * source pages carry their own numbers as text, so reading the labels back shows which pages are
 * in a result and in what order. Results go to a new file, either one named after the source with
 * a suffix such as "(merged)" or the path given as "output", and that file is then opened or
 * handed to outside PDF programs. Deleting also brings up a question, whose answer has to be
 * arranged before the call.
 */
#include "MCPTestSupport.h"

#include "engine/Engine.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPFileAccess.h"
#include "mcp/MCPHost.h"
#include "mcp/MCPPageTools.h"
#include "pdf/Document.h"
#include "pdf/Page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

namespace parvel {
namespace {

using fixtures::Box;
using fixtures::PageSpec;
using fixtures::PdfBuilder;

class PageToolsTest : public test::MCPToolsTest {
protected:
    PageToolsTest() : MCPToolsTest("pages", makeMCPToolList()) {}

    void SetUp() override
    {
        // compress_pdf runs in the tool engine's workers, which are this build's.
        Engine::shared().setWorkerCommand(
            {QStringLiteral(PARVEL_ENGINE_EXECUTABLE), {QStringLiteral("--engine-worker")}});
        MCPToolsTest::SetUp();
    }

    // Pages numbered "Page 1" … with the given sizes.
    QString write(const QString& name, const std::vector<Box>& sizes) const
    {
        PdfBuilder builder;
        int n = 0;
        for (const Box& box : sizes) {
            PageSpec page;
            page.mediaBox = box;
            // The label starts 100 points below the top edge, at 692 on a page 792 points high.
            // That keeps it clear of the bottom strip where the page number test looks.
            page.texts.push_back(
                fixtures::TextRun{72, box.y1 - 100, "Page " + std::to_string(++n), 12});
            builder.addPage(page);
        }
        builder.writeTo(doc(name));
        return doc(name);
    }
    QString write(const QString& name, int pages) const
    {
        return write(name, std::vector<Box>(size_t(pages), Box{0, 0, 612, 792}));
    }

    // "Page n" of each page of the file, in order.
    static QStringList pageLabels(const QString& path)
    {
        // Labels keep the number a page had in its source file, so they tell a moved or repeated
        // page from one that stayed.
        QStringList labels;
        const pdf::Document pdf = pdf::Document::open(path);
        for (int i = 0; i < pdf.pageCount(); ++i)
            labels << pdf.page(i).text().trimmed();
        return labels;
    }
};

TEST_F(PageToolsTest, TheGroupFollowsTheEditingGroup)
{
    QStringList names;
    for (const MCPTool& tool : m_tools)
        names << tool.name;
    // The six tools take places 11 to 16, counted from zero. Adding or removing a tool ahead of
    // them shifts the group and fails this check.
    EXPECT_EQ(names.mid(11, 6),
              (QStringList{"merge_pdfs", "extract_pages", "delete_pages", "rotate_pages",
                           "reorder_pages", "insert_blank_page"}));
    for (const MCPTool& tool : pageTools())
        EXPECT_EQ(tool.destructive, tool.name == QStringLiteral("delete_pages"));
}

TEST_F(PageToolsTest, MergeAndExtract)
{
    const QString three = write(QStringLiteral("three.pdf"), 3);
    const QString two = write(QStringLiteral("two.pdf"), 2);
    // The result is named after the first path, and its pages follow the order of the paths.
    EXPECT_EQ(
        text("merge_pdfs", {{"paths", MCPJson::array({three.toStdString(), two.toStdString()})}}),
        QStringLiteral("Merged 2 PDFs (5 pages). Saved: ") +
            doc(QStringLiteral("three (merged).pdf")));
    EXPECT_EQ(pageLabels(doc(QStringLiteral("three (merged).pdf"))),
              (QStringList{"Page 1", "Page 2", "Page 3", "Page 1", "Page 2"}));
    EXPECT_EQ(fixtures::qpdfCheckFailure(doc(QStringLiteral("three (merged).pdf"))), QString());

    // Leaves an empty file that is no PDF. The temporary QFile closes it at the end of the
    // statement.
    QFile(doc(QStringLiteral("note.pdf"))).open(QIODevice::WriteOnly);
    struct Case {
        MCPJson paths;
        bool prefix; // the message starts with it
        const char* message;
    };
    // A bare string instead of an array is refused with the same words as an array of one. With a
    // file that can't be read as a PDF, the message has to name that file.
    const Case refusals[] = {
        {MCPJson::array({three.toStdString()}), false, "Give at least two PDFs."},
        {three.toStdString(), false, "Give at least two PDFs."},
        {MCPJson::array({three.toStdString(), doc("note.pdf").toStdString()}), true, "note.pdf"},
    };
    for (const Case& c : refusals) {
        const MCPJson result = call("merge_pdfs", {{"paths", c.paths}});
        EXPECT_EQ(result["isError"], true);
        const QString message = QString::fromStdString(result["content"][0]["text"]);
        // With the flag set the text may stand anywhere in the message, otherwise the whole
        // message has to match.
        if (c.prefix)
            EXPECT_TRUE(message.contains(QString::fromLatin1(c.message))) << message.toStdString();
        else
            EXPECT_EQ(message, QString::fromLatin1(c.message));
    }
    // "three (merged).pdf" is already taken, so a refused call that saved something would have
    // used this name.
    EXPECT_FALSE(QFileInfo::exists(doc(QStringLiteral("three (merged) 2.pdf"))));

    const QString four = write(QStringLiteral("four.pdf"), 4);
    // The list is taken literally: order is kept and a repeated page is copied again, so "3, 1, 3"
    // gives three pages.
    EXPECT_EQ(text("extract_pages", {{"path", four.toStdString()}, {"pages", "3, 1, 3"}}),
              QStringLiteral("Saved 3 page(s) to ") + doc(QStringLiteral("four (pages).pdf")));
    EXPECT_EQ(pageLabels(doc(QStringLiteral("four (pages).pdf"))),
              (QStringList{"Page 3", "Page 1", "Page 3"}));
    EXPECT_EQ(text("extract_pages", {{"path", four.toStdString()}}),
              QStringLiteral("Missing \"pages\"."));
    // A range that runs past the last page is refused whole and not cut down to 2-4.
    EXPECT_EQ(text("extract_pages", {{"path", four.toStdString()}, {"pages", "2-9"}}),
              QStringLiteral("Pages 2-9 aren't in this 4-page PDF."));
}

TEST_F(PageToolsTest, DeleteAsksFirst)
{
    const QString five = write(QStringLiteral("five.pdf"), 5);
    test::AlertAnswer allow;
    // Set up ahead of the call, because the question comes up while the tool is still working on
    // its reply.
    allow.clickNext(QStringLiteral("Delete"));
    // Unlike in extract_pages, repeats count once here: "5, 2, 2" means pages 2 and 5, which
    // leaves 3 of 5. The question lists them in ascending order.
    EXPECT_EQ(text("delete_pages", {{"path", five.toStdString()}, {"pages", "5, 2, 2"}}),
              QStringLiteral("Deleted 2 page(s). 3 left. Saved: ") +
                  doc(QStringLiteral("five (edited).pdf")));
    ASSERT_TRUE(allow.seen);
    EXPECT_EQ(allow.text, QStringLiteral("Delete 2 page(s) of “five.pdf”?"));
    EXPECT_TRUE(allow.informative.startsWith(
        QStringLiteral("Pages 2, 5 will be removed in the copy that's saved.")));
    EXPECT_EQ(pageLabels(doc(QStringLiteral("five (edited).pdf"))),
              (QStringList{"Page 1", "Page 3", "Page 4"}));

    test::AlertAnswer deny;
    deny.clickNext(QStringLiteral("Don't Allow"));
    // Refusing gives an error result and no file. The name "five (edited).pdf" is in use from the
    // first call, so a second copy would end in " 2".
    const MCPJson declined = call("delete_pages", {{"path", five.toStdString()}, {"pages", "1"}});
    EXPECT_TRUE(deny.seen);
    EXPECT_EQ(declined["isError"], true);
    EXPECT_FALSE(QFileInfo::exists(doc(QStringLiteral("five (edited) 2.pdf"))));

    // A request for all the pages is turned down before anyone is asked, so this answer has to
    // stay unused.
    test::AlertAnswer none;
    none.clickNext(QStringLiteral("Delete"));
    EXPECT_EQ(text("delete_pages", {{"path", five.toStdString()}, {"pages", "1-5"}}),
              QStringLiteral("That would delete every page."));
    // One more turn of the loop gives a question that was only queued the chance to appear.
    QCoreApplication::processEvents();
    EXPECT_FALSE(none.seen);
    // After all three calls the source still has its five pages, since deleting works on a copy.
    EXPECT_EQ(pageLabels(five).size(), 5);
}

TEST_F(PageToolsTest, RotationIsNormalised)
{
    const QString path = write(QStringLiteral("turn.pdf"), 3);
    struct Case {
        // Null stands for an argument that is left out of the call, both here and for the pages.
        MCPJson degrees;
        MCPJson pages;
        QList<int> rotations;
        const char* reply; // before " Saved: "
    };
    // Without arguments all pages turn by 90. A turn of -90 is stored as 270, a page listed twice
    // turns twice (90 + 90 = 180) and counts as two, and degrees may come as a string.
    const Case cases[] = {
        {nullptr, nullptr, {90, 90, 90}, "Rotated 3 page(s)."},
        {-90, "2", {0, 270, 0}, "Rotated 1 page(s)."},
        {90, "1, 1", {180, 0, 0}, "Rotated 2 page(s)."},
        {"180", "3", {0, 0, 180}, "Rotated 1 page(s)."},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case starts from the same unturned source and writes its own file, so turns don't
        // add up from case to case.
        const std::string output = doc(QStringLiteral("turned %1.pdf").arg(++n)).toStdString();
        MCPJson arguments{{"path", path.toStdString()}, {"output", output}};
        if (!c.degrees.is_null())
            arguments["degrees"] = c.degrees;
        if (!c.pages.is_null())
            arguments["pages"] = c.pages;
        EXPECT_EQ(text("rotate_pages", arguments), QString::fromLatin1(c.reply) +
                                                       QStringLiteral(" Saved: ") +
                                                       QString::fromStdString(output));
        const pdf::Document turned = pdf::Document::open(QString::fromStdString(output));
        QList<int> rotations;
        for (int i = 0; i < turned.pageCount(); ++i)
            rotations << turned.page(i).rotation();
        EXPECT_EQ(rotations, c.rotations) << arguments.dump();
    }
    // Turning a page at 270 by 180 ends at 90.
    const QString quarter = doc(QStringLiteral("turned 4.pdf"));
    // Page 3 of this file is at 180 from the last case above. Adding 90 gives 270, and adding 180
    // more gives 450, which is stored as 90. The first seven letters of the reply are enough to
    // show success, and the assertion stops the test before it opens a file that wasn't written.
    ASSERT_EQ(text("rotate_pages", {{"path", quarter.toStdString()},
                                    {"degrees", 90},
                                    {"pages", "3"},
                                    {"output", doc("turned 5.pdf").toStdString()}})
                  .left(7),
              QStringLiteral("Rotated"));
    ASSERT_EQ(text("rotate_pages", {{"path", doc("turned 5.pdf").toStdString()},
                                    {"degrees", 180},
                                    {"pages", "3"},
                                    {"output", doc("turned 6.pdf").toStdString()}})
                  .left(7),
              QStringLiteral("Rotated"));
    EXPECT_EQ(pdf::Document::open(doc(QStringLiteral("turned 6.pdf"))).page(2).rotation(), 90);
    EXPECT_EQ(text("rotate_pages", {{"path", path.toStdString()}, {"degrees", 45}}),
              QStringLiteral("Degrees must be 90, 180 or 270."));
}

TEST_F(PageToolsTest, ReorderNeedsEveryPageOnce)
{
    const QString path = write(QStringLiteral("abc.pdf"), 3);
    // The 2.9 is cut to 2. Rounded to 3 it would repeat a page, and the order would be refused.
    EXPECT_EQ(text("reorder_pages",
                   {{"path", path.toStdString()}, {"order", MCPJson::array({3, 1, 2.9})}}),
              QStringLiteral("Pages reordered. Saved: ") +
                  doc(QStringLiteral("abc (reordered).pdf")));
    EXPECT_EQ(pageLabels(doc(QStringLiteral("abc (reordered).pdf"))),
              (QStringList{"Page 3", "Page 1", "Page 2"}));
    // In turn: a page missing, a page twice, numbers given as strings, a zero with one entry too
    // many, and a string in place of the array. All get the same message.
    for (const MCPJson& order :
         {MCPJson::array({1, 2}), MCPJson::array({1, 1, 2}), MCPJson::array({"3", "1", "2"}),
          MCPJson::array({0, 1, 2, 3}), MCPJson("3,1,2")}) {
        EXPECT_EQ(text("reorder_pages", {{"path", path.toStdString()}, {"order", order}}),
                  QStringLiteral("Give each of the 3 page numbers exactly once."))
            << order.dump();
    }
}

TEST_F(PageToolsTest, BlankPagesTakeTheSizeOfThePageBefore)
{
    const QString path = write(QStringLiteral("mixed.pdf"),
                               {Box{0, 0, 300, 400}, Box{0, 0, 612, 792}, Box{0, 0, 500, 500}});
    struct Case {
        MCPJson after;
        int number;
        QSizeF size;
    };
    // "after" is the page the blank one follows, and 0 puts it first. Values outside the range are
    // pulled in, so 99 acts as 3 and -3 as 0, and leaving it out adds the page at the end. At the
    // front there is no page before, so the first page gives the size, 300 by 400.
    const Case cases[] = {
        {0, 1, {300, 400}},  {2, 3, {612, 792}},       {99, 4, {500, 500}},
        {-3, 1, {300, 400}}, {nullptr, 4, {500, 500}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString output = doc(QStringLiteral("blank %1.pdf").arg(++n));
        MCPJson arguments{{"path", path.toStdString()}, {"output", output.toStdString()}};
        if (!c.after.is_null())
            arguments["after"] = c.after;
        EXPECT_EQ(text("insert_blank_page", arguments),
                  QStringLiteral("Inserted a blank page as page %1. Saved: %2")
                      .arg(c.number)
                      .arg(output));
        const pdf::Document result = pdf::Document::open(output);
        ASSERT_EQ(result.pageCount(), 4);
        // Pages are indexed from zero here, while the reply counts from one.
        const pdf::Page page = result.page(c.number - 1);
        EXPECT_EQ(page.mediaBox().size(), c.size) << arguments.dump();
        // The source pages all have a label, so empty text shows that this is the new page and not
        // a neighbour.
        EXPECT_EQ(page.text().trimmed(), QString()) << arguments.dump();
    }
}

} // namespace
} // namespace parvel

namespace parvel {
namespace {

TEST(PageNumberText, Tokens)
{
    struct Case {
        const char* format;
        long long n;
        const char* text;
    };
    // The zeros set a least width: 12 with six zeros gives 000012, while 1234 with two stays
    // whole. A minus sign counts towards the width, so -5 with three zeros gives -05. Only the
    // first padded token is replaced, and forms such as {n:} and {N} stay as they are. The total
    // is 12 throughout.
    const Case cases[] = {
        {"{n} / {total}", 1, "1 / 12"},
        {"Page {n} of {total}", 5, "Page 5 of 12"},
        {"ACME-{n:000000}", 12, "ACME-000012"},
        {"{n:000}-{n:000}", 1, "001-{n:000}"},
        {"{n:}{N}{n}", 7, "{n:}{N}7"},
        {"{n:00}", 1234, "1234"},
        {"{n:000}", -5, "-05"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pageNumberText(QString::fromLatin1(c.format), c.n, 12),
                  QString::fromLatin1(c.text))
            << c.format;
}

TEST_F(PageToolsTest, PageNumbersAreRealTextAtTheBottom)
{
    const QString path = write(QStringLiteral("three.pdf"), 3);
    // Empty strings for the format and the position act as if they had been left out, which gives
    // "n / total" centred at the bottom.
    EXPECT_EQ(
        text("add_page_numbers", {{"path", path.toStdString()}, {"format", ""}, {"position", ""}}),
        QStringLiteral("Numbered 3 pages. Saved: ") + doc(QStringLiteral("three (numbered).pdf")));
    const QString numbered = fixtures::pdftotext(doc(QStringLiteral("three (numbered).pdf")));
    // pdftotext reads the engine's spaced line without its spaces.
    for (const char* line : {"1/3", "2/3", "3/3"})
        EXPECT_TRUE(QString(numbered).remove(QLatin1Char(' ')).contains(QString::fromLatin1(line)))
            << numbered.toStdString();
    // Centred on the 612-point page, its top 34 points above the bottom edge.
    QFile file(doc(QStringLiteral("three (numbered).pdf")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Index 1 is the second page, hence the "2/3" expected below.
    const QList<fixtures::PdfWord> words = fixtures::pdftotextWords(file.readAll(), 1);
    QString line;
    // The start values lie far outside the page, so the first word found replaces them. The loop
    // then widens them into one box around the whole line.
    double left = 1e9, right = -1e9, top = -1e9;
    for (const fixtures::PdfWord& w : words) {
        if (w.y1 > 100)
            continue; // the page's own text
        line += w.text;
        left = std::min(left, w.x0);
        right = std::max(right, w.x1);
        top = std::max(top, w.y1);
    }
    EXPECT_EQ(line, QStringLiteral("2/3"));
    // Half of 612 is 306. The 3 points of slack allow for how the program measures the words.
    EXPECT_NEAR((left + right) / 2, 306, 3);
    EXPECT_LE(top, 34.5);
    EXPECT_GT(top, 25);

    struct Case {
        const char* format;
        const char* position;
        long long start;
        const char* first;
        double x; // the left edge of the first word
    };
    // The start value moves the number but not the total: starting at 5, the three pages read 5, 6
    // and 7 of 3. Both left positions begin 36 points from the edge.
    const Case cases[] = {
        {"ACME-{n:000000}", "bottom-left", 1, "ACME-000001", 36},
        {"Page {n} of {total}", "top-left", 5, "Page", 36},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString output = doc(QStringLiteral("n%1.pdf").arg(++n));
        ASSERT_EQ(call("add_page_numbers", {{"path", path.toStdString()},
                                            {"format", c.format},
                                            {"position", c.position},
                                            {"start", c.start},
                                            {"output", output.toStdString()}})["isError"],
                  false);
        QFile out(output);
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        const QList<fixtures::PdfWord> first = fixtures::pdftotextWords(out.readAll(), 0);
        // The last such word: the page's own text says "Page 1" higher up.
        const auto word =
            std::find_if(first.rbegin(), first.rend(), [&](const fixtures::PdfWord& w) {
                return w.text == QString::fromLatin1(c.first);
            });
        // Stops the test if the word isn't there, since the next check reads through the iterator.
        ASSERT_NE(word, first.rend()) << c.format;
        EXPECT_NEAR(word->x0, c.x, 1) << c.format;
    }
    EXPECT_TRUE(
        fixtures::pdftotext(doc(QStringLiteral("n2.pdf"))).contains(QStringLiteral("Page 6 of 3")));
}

TEST_F(PageToolsTest, CompressWritesNumberedCopies)
{
    PdfBuilder builder;
    PageSpec page;
    fixtures::Image picture;
    // 1200 pixels across 200 points is 432 pixels per inch, which leaves plenty of detail to give
    // up, so the copy can come out smaller.
    picture.pixelWidth = 1200;
    picture.pixelHeight = 1200;
    picture.rect = Box{72, 72, 272, 272};
    page.images.push_back(picture);
    builder.addPage(page);
    builder.writeTo(doc(QStringLiteral("scan.pdf")));
    const QString source = doc(QStringLiteral("scan.pdf"));
    // The same call is made twice. The second time the first name is taken, so the copy gets " 2"
    // and the earlier one isn't overwritten.
    for (const char* name : {"scan (compressed).pdf", "scan (compressed) 2.pdf"}) {
        const QString output = doc(QString::fromLatin1(name));
        const QString reply = text("compress_pdf", {{"path", source.toStdString()}});
        // The sizes are read from the files after the call, because the output exists only then.
        EXPECT_EQ(reply, fileSizeText(source) + QStringLiteral(" → ") + fileSizeText(output) +
                             QStringLiteral(". Saved: ") + output)
            << reply.toStdString();
        EXPECT_LT(QFileInfo(output).size(), QFileInfo(source).size());
        EXPECT_EQ(fixtures::qpdfCheckFailure(output), QString());
    }
}

} // namespace
} // namespace parvel
