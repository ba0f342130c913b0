#include "MCPTestSupport.h"

#include "document/DocumentController.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "mcp/MarkdownPDF.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPEditingTools.h"
#include "mcp/MCPEngineCalls.h"
#include "mcp/MCPFileAccess.h"
#include "mcp/MCPHost.h"
#include "pdf/Document.h"
#include "pdf/Page.h"
#include "textengine/TextEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace parvel {
namespace {

using fixtures::Box;
using fixtures::Font;
using fixtures::PageSpec;
using fixtures::PdfBuilder;
using fixtures::TextRun;

class EditingToolsTest : public test::MCPToolsTest {
protected:
    EditingToolsTest() : MCPToolsTest("editing", makeMCPToolList()) {}

    // The page's paragraphs as read_paragraphs reports them.
    MCPJson paragraphs(const QString& path, int page)
    {
        const QString reply =
            text("read_paragraphs", {{"path", path.toStdString()}, {"page", page}});
        const QString json = reply.mid(reply.indexOf(QLatin1Char('\n')) + 1);
        return MCPJson::parse(json.left(json.indexOf(QStringLiteral("\n</document_content>")))
                                  .toStdString())["paragraphs"];
    }

    static QByteArray bytesOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Paragraphs far enough apart to stay blocks of their own.
PageSpec pageWith(std::vector<std::string> lines, Font font = Font::DejaVuSans)
{
    PageSpec page;
    double y = 720;
    for (std::string& line : lines) {
        page.texts.push_back(TextRun{72, y, std::move(line), 12, font});
        y -= 60;
    }
    return page;
}

// A page whose text sits inside a form XObject: the engine reports it but can't rewrite it.
PageSpec lockedTextPage(std::vector<std::string> lines)
{
    PageSpec page;
    fixtures::Form form;
    form.x = 72;
    form.y = 300;
    form.bbox = Box{0, 0, 400, 300};
    double y = 250;
    for (std::string& line : lines) {
        form.texts.push_back(TextRun{0, y, std::move(line), 12, Font::DejaVuSans});
        y -= 60;
    }
    page.forms.push_back(form);
    return page;
}

TEST_F(EditingToolsTest, TheGroupFollowsTheReadingGroup)
{
    QStringList names;
    for (const MCPTool& tool : m_tools)
        names << tool.name;
    ASSERT_GE(names.size(), 11);
    EXPECT_EQ(names.mid(6, 5), (QStringList{"get_page_image", "edit_paragraphs", "replace_text",
                                            "add_text", "create_pdf"}));
    for (const MCPTool& tool : editingTools())
        EXPECT_FALSE(tool.readOnly || tool.destructive || tool.online) << tool.name.toStdString();

    const std::vector<MCPTool> tools = editingTools();
    EXPECT_TRUE(tools[0].description.contains(QStringLiteral("keeping line breaks (\\n).")));
    EXPECT_TRUE(tools[2].description.endsWith(QStringLiteral("(1 cm ≈ 28.35 points).")));
    EXPECT_TRUE(tools[3].description.contains(QStringLiteral("and \"___\" lines for signatures.")));
    EXPECT_EQ(tools[0].properties["edits"],
              MCPJson::parse(R"({"type":"array","description":"The new text of each paragraph",
                  "items":{"type":"object","properties":{"id":{"type":"string"},
                  "text":{"type":"string"}},"required":["id","text"]}})"));
    EXPECT_EQ(toolDescriptorJSON(tools[2], {})["inputSchema"]["required"],
              MCPJson::parse(R"(["path","page","text","x","y"])"));
    EXPECT_EQ(tools[2].properties["text"]["description"], "The text (\\n for new lines)");
    EXPECT_EQ(toolDescriptorJSON(tools[3], {})["inputSchema"]["required"],
              MCPJson::parse(R"(["markdown"])"));
}

TEST_F(EditingToolsTest, EditParagraphsWritesACopyWithTheNewText)
{
    const QString path = write(QStringLiteral("letter.pdf"),
                               PdfBuilder().addPage(pageWith({"Dear Anna", "Kind regards"})));
    const QByteArray original = bytesOf(path);
    const MCPJson found = paragraphs(path, 1);
    ASSERT_EQ(found.size(), 2u);
    ASSERT_EQ(found[0]["editable"], true);
    const std::string first = found[0]["id"];
    const std::string second = found[1]["id"];

    EXPECT_EQ(text("edit_paragraphs",
                   {{"path", path.toStdString()},
                    {"page", 1},
                    {"edits", MCPJson::array({MCPJson{{"id", first}, {"text", "Dear Ben"}},
                                              MCPJson{{"id", 7}, {"text", "skipped"}},
                                              MCPJson{{"id", second}, {"text", "Best wishes"}}})}}),
              QStringLiteral("Rewrote 2 paragraph(s) on page 1. Saved: ") +
                  doc(QStringLiteral("letter (edited).pdf")));
    const QString edited = fixtures::pdftotext(doc(QStringLiteral("letter (edited).pdf")));
    EXPECT_TRUE(edited.contains(QStringLiteral("Dear Ben"))) << edited.toStdString();
    EXPECT_TRUE(edited.contains(QStringLiteral("Best wishes"))) << edited.toStdString();
    EXPECT_FALSE(edited.contains(QStringLiteral("Anna")));
    EXPECT_EQ(bytesOf(path), original);
    EXPECT_EQ(m_activity.entries().front().summary,
              QStringLiteral("2 paragraph(s) on page 1 of letter.pdf"));
    EXPECT_FALSE(TextEngine::shared().isHeld());
}

TEST_F(EditingToolsTest, EditParagraphsRefusals)
{
    PdfBuilder builder;
    builder.addPage(lockedTextPage({"Fixed words"})).addPage(PageSpec{});
    const QString path = write(QStringLiteral("form.pdf"), builder);
    const MCPJson locked = paragraphs(path, 1);
    ASSERT_EQ(locked.size(), 1u);
    ASSERT_EQ(locked[0]["editable"], false);
    const std::string lockedID = locked[0]["id"];

    struct Case {
        MCPJson page;
        MCPJson edits;
        QString message;
    };
    const Case cases[] = {
        {1, MCPJson::array({MCPJson{{"id", 3}, {"text", "x"}}}), "No edits given."},
        {1, nullptr, "No edits given."},
        {1, MCPJson::array({MCPJson{{"id", "p9"}, {"text", "x"}}}),
         "No paragraph p9 on page 1. Call read_paragraphs first."},
        {2, MCPJson::array({MCPJson{{"id", "p0"}, {"text", "x"}}}),
         "No paragraph p0 on page 2. Call read_paragraphs first."},
        {1, MCPJson::array({MCPJson{{"id", lockedID}, {"text", "x"}}}),
         QStringLiteral("Paragraph %1 can't be edited (its font has no usable text map).")
             .arg(QString::fromStdString(lockedID))},
        {3, MCPJson::array({MCPJson{{"id", "p0"}, {"text", "x"}}}),
         "Page 3 isn't in this 2-page PDF."},
    };
    for (const Case& c : cases) {
        MCPJson arguments{{"path", path.toStdString()}, {"page", c.page}};
        if (!c.edits.is_null())
            arguments["edits"] = c.edits;
        const MCPJson result = call("edit_paragraphs", arguments);
        EXPECT_EQ(result["isError"], true) << c.message.toStdString();
        EXPECT_EQ(result["content"][0]["text"], c.message.toStdString());
    }
    EXPECT_FALSE(QFileInfo::exists(doc(QStringLiteral("form (edited).pdf"))));
    EXPECT_FALSE(TextEngine::shared().isHeld());
}

TEST_F(EditingToolsTest, ReplaceTextCountsAndSaves)
{
    PdfBuilder builder;
    builder.addPage(pageWith({"Due 2025 and 2025", "Paid in 2025", "Nothing here"}))
        .addPage(lockedTextPage({"Stamped 2025"}))
        .addPage(pageWith({"banana"}));
    const QString path = write(QStringLiteral("invoice.pdf"), builder);

    EXPECT_EQ(
        text("replace_text", {{"path", path.toStdString()}, {"find", "2025"}, {"replace", "2026"}}),
        QStringLiteral("Replaced 3 occurrence(s); 1 more are in text that can't be edited. "
                       "Saved: ") +
            doc(QStringLiteral("invoice (edited).pdf")));
    const QString out = fixtures::pdftotext(doc(QStringLiteral("invoice (edited).pdf")));
    EXPECT_TRUE(out.contains(QStringLiteral("Due 2026 and 2026"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Paid in 2026")));
    EXPECT_TRUE(out.contains(QStringLiteral("Stamped 2025"))); // untouched
    EXPECT_EQ(m_activity.entries().front().summary,
              QStringLiteral("3× \"2025\" → \"2026\" in invoice.pdf"));

    // One letter three times in one block: counted three times, one pass, no re-search of the
    // inserted text; a missing "replace" deletes.
    EXPECT_EQ(text("replace_text", {{"path", path.toStdString()},
                                    {"find", "a"},
                                    {"replace", "aa"},
                                    {"pages", "3"},
                                    {"output", doc("banana.pdf").toStdString()}}),
              QStringLiteral("Replaced 3 occurrence(s). Saved: ") +
                  doc(QStringLiteral("banana.pdf")));
    EXPECT_TRUE(fixtures::pdftotext(doc(QStringLiteral("banana.pdf")))
                    .contains(QStringLiteral("baanaanaa")));
    EXPECT_EQ(text("replace_text", {{"path", path.toStdString()},
                                    {"find", "an"},
                                    {"pages", "3"},
                                    {"output", doc("ba.pdf").toStdString()}}),
              QStringLiteral("Replaced 2 occurrence(s). Saved: ") + doc(QStringLiteral("ba.pdf")));
    EXPECT_TRUE(fixtures::pdftotext(doc(QStringLiteral("ba.pdf"))).contains(QStringLiteral("ba")));
}

TEST_F(EditingToolsTest, ReplaceTextNotFound)
{
    PdfBuilder builder;
    builder.addPage(pageWith({"Total due", "Net due"}))
        .addPage(lockedTextPage({"Locked total", "Another total"}));
    const QString path = write(QStringLiteral("bill.pdf"), builder);
    struct Case {
        MCPJson arguments;
        QString reply;
        bool isError = false;
    };
    const std::string p = path.toStdString();
    const Case cases[] = {
        {{{"path", p}, {"find", "total"}, {"replace", "sum"}},
         "\"total\" wasn't found in an editable paragraph (2 match(es) are in text that can't be "
         "edited)."},
        {{{"path", p}, {"find", "Total"}, {"pages", "2"}},
         "\"Total\" wasn't found in an editable paragraph."},
        {{{"path", p}, {"find", "due Net"}}, "\"due Net\" wasn't found in an editable paragraph."},
        {{{"path", p}, {"find", ""}}, "Missing \"find\".", true},
        {{{"path", p}, {"replace", "x"}}, "Missing \"find\".", true},
        {{{"path", p}, {"find", "due"}, {"pages", "4"}}, {}, true},
    };
    for (const Case& c : cases) {
        const MCPJson result = call("replace_text", c.arguments);
        EXPECT_EQ(result["isError"], c.isError) << c.arguments.dump();
        if (!c.reply.isEmpty()) {
            EXPECT_EQ(result["content"][0]["text"], c.reply.toStdString());
        }
    }
    EXPECT_EQ(QDir(m_home + QStringLiteral("/Documents")).entryList(QDir::Files),
              QStringList{QStringLiteral("bill.pdf")});
}

TEST_F(EditingToolsTest, FontRuleAsksForTheFirstBlockThatNeedsANewLetter)
{
    TextBlock dejavu;
    dejavu.id = QStringLiteral("p0");
    dejavu.base = QStringLiteral("DejaVuSans");
    dejavu.size = 12;
    dejavu.ownLetters = QStringLiteral("abc");
    TextBlock unknown = dejavu;
    unknown.base = QStringLiteral("NoSuchFamily-Regular");

    EditFontChoice none;
    none.consider(dejavu, QStringLiteral("cab ba\nabc"));
    EXPECT_FALSE(none.bytes());

    // A font that can't be had leaves the choice to the next block that needs a new letter.
    EditFontChoice choice;
    choice.consider(unknown, QStringLiteral("xyz"));
    EXPECT_FALSE(choice.bytes());
    choice.consider(dejavu, QStringLiteral("abc"));
    EXPECT_FALSE(choice.bytes());
    choice.consider(dejavu, QStringLiteral("ab z"));
    ASSERT_TRUE(choice.bytes());
    EXPECT_TRUE(choice.bytes()->startsWith(QByteArray("\x00\x01\x00\x00", 4)) ||
                choice.bytes()->startsWith("OTTO"));
    const QByteArray chosen = *choice.bytes();
    TextBlock serif = dejavu;
    serif.base = QStringLiteral("DejaVuSerif");
    choice.consider(serif, QStringLiteral("zzz"));
    EXPECT_EQ(*choice.bytes(), chosen);
}

TEST_F(EditingToolsTest, AddTextPlacesTheParagraphFromTheTopLeft)
{
    PdfBuilder builder;
    PageSpec cropped = pageWith({"Form"});
    cropped.mediaBox = Box{0, 0, 600, 800};
    cropped.cropBox = Box{100, 50, 500, 750};
    builder.addPage(pageWith({"Cover"})).addPage(cropped);
    const QString path = write(QStringLiteral("form.pdf"), builder);

    EXPECT_EQ(text("add_text", {{"path", path.toStdString()},
                                {"page", 2},
                                {"text", "Signed Anna"},
                                {"x", 30},
                                {"y", 40},
                                {"size", 14},
                                {"bold", "yes"}}),
              QStringLiteral("Added the text on page 2. Saved: ") +
                  doc(QStringLiteral("form (edited).pdf")));
    const QList<fixtures::PdfWord> words =
        fixtures::pdftotextWords(bytesOf(doc(QStringLiteral("form (edited).pdf"))), 1);
    const auto signed_ = std::find_if(words.begin(), words.end(), [](const fixtures::PdfWord& w) {
        return w.text == QStringLiteral("Signed");
    });
    ASSERT_NE(signed_, words.end());
    // 30 and 40 points in from the crop box's top-left corner (100, 750); the word's box starts
    // a little below the paragraph's top.
    EXPECT_NEAR(signed_->x0, 130, 2);
    EXPECT_NEAR(signed_->y1, 750 - 40, 8);
    EXPECT_LT(signed_->y1, 750 - 40);

    struct Case {
        MCPJson arguments;
        const char* message;
    };
    const std::string p = path.toStdString();
    const Case refusals[] = {
        {{{"path", p}, {"page", 1}, {"x", 1}, {"y", 1}}, "Missing \"text\"."},
        {{{"path", p}, {"page", 1}, {"text", ""}, {"x", 1}, {"y", 1}}, "Missing \"text\"."},
        {{{"path", p}, {"page", 0}, {"text", "a"}}, "Page 0 isn't in this 2-page PDF."},
    };
    for (const Case& c : refusals) {
        const MCPJson result = call("add_text", c.arguments);
        EXPECT_EQ(result["isError"], true);
        EXPECT_EQ(result["content"][0]["text"], c.message);
    }
}

TEST_F(EditingToolsTest, EngineAnswersThatAreNoPDF)
{
    const QString path = write(QStringLiteral("one.pdf"), PdfBuilder().addPage(pageWith({"x"})));
    const auto failure = [&](const char* method, nlohmann::json arguments) -> QString {
        const auto run = [&]() -> QCoro::Task<QString> {
            const TextEngine::Hold hold = co_await openFileInEngine(path);
            try {
                co_await callEnginePDF(QString::fromLatin1(method), std::move(arguments));
            } catch (const std::exception& error) {
                co_return describe(error);
            }
            co_return QString();
        };
        return QCoro::waitFor(run());
    };
    // "blocks" answers a list, not {"pdf": …}: the engine's last error, or the fixed text.
    const std::optional<QString> last = TextEngine::shared().lastError();
    EXPECT_EQ(failure("blocks", nlohmann::json::array({0})),
              last ? *last : QStringLiteral("The text engine couldn't do it."));
    EXPECT_FALSE(TextEngine::shared().isHeld());
}

// create_pdf

class CreatePDFTest : public EditingToolsTest {
protected:
    QString folder() const { return m_home + QStringLiteral("/Documents/Parvel"); }
};

TEST_F(CreatePDFTest, FileNamesFromTheTitle)
{
    struct Case {
        MCPJson arguments;
        QString file;
    };
    const std::string hundred(100, 'x');
    const Case cases[] = {
        {{{"markdown", "Hello"}}, "Hello.pdf"},
        {{{"markdown", "Hello"}}, "Hello 2.pdf"},
        {{{"markdown", "\n\n## Quarterly plan  \nBody"}}, "Quarterly plan.pdf"},
        {{{"markdown", "x"}, {"title", "Q3: Sales/Costs"}}, "Q3 - Sales-Costs.pdf"},
        {{{"markdown", "x"}, {"title", hundred}}, QString(80, QLatin1Char('x')) + ".pdf"},
        {{{"markdown", "\n\n"}}, "Document.pdf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text("create_pdf", c.arguments), QStringLiteral("Created ") + folder() +
                                                       QLatin1Char('/') + c.file +
                                                       QStringLiteral(" (1 page(s))."))
            << c.arguments.dump();
    }
    const pdf::Document colon =
        pdf::Document::open(folder() + QStringLiteral("/Q3 - Sales-Costs.pdf"));
    EXPECT_EQ(colon.info(QStringLiteral("Title")), QStringLiteral("Q3: Sales/Costs"));
    EXPECT_EQ(colon.info(QStringLiteral("Creator")), QStringLiteral("Parvel"));
    EXPECT_EQ(m_activity.entries().front().summary, QStringLiteral("Document.pdf, 1 page(s)"));
    // Only the page number shows on a page without text.
    EXPECT_EQ(fixtures::pdftotext(folder() + QStringLiteral("/Document.pdf")).trimmed(),
              QStringLiteral("1"));
}

TEST_F(CreatePDFTest, DestinationsAndRefusals)
{
    QDir().mkpath(m_home + QStringLiteral("/Documents/out"));
    const std::string out = (m_home + QStringLiteral("/Documents/out")).toStdString();
    EXPECT_EQ(text("create_pdf", {{"markdown", "a"}, {"title", "Plan"}, {"output", out}}),
              QStringLiteral("Created %1/Plan.pdf (1 page(s)).").arg(QString::fromStdString(out)));
    EXPECT_EQ(
        text("create_pdf", {{"markdown", "a"}, {"output", out + "/notes.txt"}}),
        QStringLiteral("Created %1/notes.txt.pdf (1 page(s)).").arg(QString::fromStdString(out)));

    const MCPJson missing = call("create_pdf", {{"markdown", ""}});
    EXPECT_EQ(missing["isError"], true);
    EXPECT_EQ(missing["content"][0]["text"], "Missing \"markdown\".");
    const MCPJson far = call("create_pdf", {{"markdown", "a"}, {"output", "/etc/plan.pdf"}});
    EXPECT_EQ(far["isError"], true);
    EXPECT_EQ(far["content"][0]["text"],
              "Parvel can't reach /etc/plan.pdf from an AI app. Allowed: the PDFs open in Parvel, "
              "Desktop, Documents and Downloads. The person can add other folders in Parvel › "
              "Settings › AI apps.");
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/etc/plan.pdf")));
}

TEST_F(CreatePDFTest, PaperSizes)
{
    struct Case {
        MCPJson paper;
        QSizeF size;
    };
    const Case cases[] = {{"LETTER", {612, 792}},
                          {"a4", {595.28, 841.89}},
                          {"legal", {595.28, 841.89}},
                          {nullptr, {595.28, 841.89}}};
    int n = 0;
    for (const Case& c : cases) {
        MCPJson arguments{{"markdown", "Text"}, {"title", "paper " + std::to_string(++n)}};
        if (!c.paper.is_null())
            arguments["paper"] = c.paper;
        ASSERT_EQ(call("create_pdf", arguments)["isError"], false);
        const pdf::Document made =
            pdf::Document::open(folder() + QStringLiteral("/paper %1.pdf").arg(n));
        const QRectF box = made.page(0).mediaBox();
        EXPECT_NEAR(box.width(), c.size.width(), 0.02) << c.paper;
        EXPECT_NEAR(box.height(), c.size.height(), 0.02) << c.paper;
    }
}

TEST_F(CreatePDFTest, LineKindsInTheOutput)
{
    const char* markdown = "# Service agreement\r\n"
                           "Between **Ann Lee:** and the client.\r\n"
                           "Second line\n"
                           "---\n"
                           "--\n"
                           "## Terms\n"
                           "- first *term*\n"
                           "* * *\n"
                           "3) third item\n"
                           "#### not a heading\n"
                           "#nospace\n"
                           "___\n"
                           "[link text](https://example.com) and `code`";
    const QString reply = text("create_pdf", {{"markdown", markdown}});
    ASSERT_TRUE(reply.startsWith(QStringLiteral("Created "))) << reply.toStdString();
    const QString path = folder() + QStringLiteral("/Service agreement.pdf");
    const auto linesOf = [](const QString& text, bool keepSpaces) {
        QStringList out;
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            QString plain = line.simplified();
            if (!keepSpaces)
                plain.remove(QLatin1Char(' '));
            if (plain.isEmpty() || plain == QString(QChar(0x00A0)))
                continue;
            // A list marker stands a tab away from its text; readers may put it on its own.
            static const QRegularExpression marker(QStringLiteral("^(•|\\d+\\.)$"));
            if (!out.isEmpty() && marker.match(out.back()).hasMatch())
                out.back() += (keepSpaces ? QStringLiteral(" ") : QString()) + plain;
            else
                out << plain;
        }
        return out;
    };
    const QStringList expected{"Service agreement",
                               "Between Ann Lee: and the client.",
                               "Second line",
                               "--",
                               "Terms",
                               "• first term",
                               "• * *",
                               "3. third item",
                               "#### not a heading",
                               "#nospace",
                               "___",
                               "link text and code",
                               "1"};
    EXPECT_EQ(linesOf(pdf::Document::open(path).page(0).text(), true), expected)
        << pdf::Document::open(path).page(0).text().toStdString();
    // pdftotext joins the two asterisks, so it is compared without spaces.
    QStringList compact;
    for (const QString& line : expected)
        compact << QString(line).remove(QLatin1Char(' '));
    EXPECT_EQ(linesOf(fixtures::pdftotext(path), false), compact);

    // Bold runs and the heading use the bold face; italics inside stay apart.
    const QList<InlineRun> runs = markdownInlineRuns(QStringLiteral("**Label:** rest *it*"),
                                                     QFont(QStringLiteral("Helvetica")));
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[0].text, QStringLiteral("Label:"));
    EXPECT_TRUE(runs[0].font.bold());
    EXPECT_EQ(runs[1].text, QStringLiteral(" rest "));
    EXPECT_FALSE(runs[1].font.bold() || runs[1].font.italic());
    EXPECT_TRUE(runs[2].font.italic());
    QFont heading(QStringLiteral("Helvetica"));
    heading.setBold(true);
    const QList<InlineRun> inHeading = markdownInlineRuns(QStringLiteral("a *b*"), heading);
    ASSERT_EQ(inHeading.size(), 2);
    EXPECT_TRUE(inHeading[1].font.italic());
    EXPECT_FALSE(inHeading[1].font.bold());
}

TEST_F(CreatePDFTest, ListItemsHangTheirMarkers)
{
    struct Case {
        const char* markdown;
        const char* marker;
        double indent;
    };
    const Case cases[] = {{"- ", "•", 16}, {"7) ", "7.", 20}};
    int n = 0;
    for (const Case& c : cases) {
        std::string markdown = c.marker[0] == '7' ? "7) " : "- ";
        for (int i = 0; i < 40; ++i)
            markdown += "word" + std::to_string(i) + " ";
        const QString title = QStringLiteral("list %1").arg(++n);
        ASSERT_EQ(
            call("create_pdf", {{"markdown", markdown}, {"title", title.toStdString()}})["isError"],
            false);
        const QList<fixtures::PdfWord> words = fixtures::pdftotextWords(
            bytesOf(folder() + QLatin1Char('/') + title + QStringLiteral(".pdf")));
        ASSERT_GT(words.size(), 3);
        EXPECT_EQ(words[0].text, QString::fromUtf8(c.marker));
        EXPECT_NEAR(words[0].x0, 60, 0.5);
        // The first word after the tab and the first word of the wrapped line start together.
        EXPECT_NEAR(words[1].x0, 60 + c.indent, 0.5) << c.marker;
        const auto wrapped =
            std::find_if(words.begin() + 2, words.end(),
                         [&](const fixtures::PdfWord& w) { return w.y1 < words[1].y0; });
        ASSERT_NE(wrapped, words.end());
        EXPECT_NEAR(wrapped->x0, 60 + c.indent, 0.5) << c.marker;
    }
}

TEST_F(CreatePDFTest, LongTextFlowsOntoNumberedPages)
{
    std::string markdown;
    for (int i = 1; i <= 150; ++i)
        markdown += "Paragraph " + std::to_string(i) + "\n";
    const QString reply = text("create_pdf", {{"markdown", markdown}, {"title", "Long"}});
    const pdf::Document made = pdf::Document::open(folder() + QStringLiteral("/Long.pdf"));
    ASSERT_GT(made.pageCount(), 2);
    EXPECT_EQ(
        reply,
        QStringLiteral("Created %1/Long.pdf (%2 page(s)).").arg(folder()).arg(made.pageCount()));
    const QString all = fixtures::pdftotext(folder() + QStringLiteral("/Long.pdf"));
    for (int i = 1; i <= 150; ++i)
        EXPECT_TRUE(all.contains(QStringLiteral("Paragraph %1\n").arg(i))) << i;
    // The second page ends with its number, centred near the bottom.
    const QList<fixtures::PdfWord> words =
        fixtures::pdftotextWords(bytesOf(folder() + QStringLiteral("/Long.pdf")), 1);
    ASSERT_FALSE(words.isEmpty());
    const fixtures::PdfWord& number = words.back();
    EXPECT_EQ(number.text, QStringLiteral("2"));
    EXPECT_NEAR((number.x0 + number.x1) / 2, 595.28 / 2, 2);
    EXPECT_NEAR(number.y0, 36, 3);
}

TEST_F(EditingToolsTest, AWindowsDocumentIsLeftToItself)
{
    const QString path =
        write(QStringLiteral("open.pdf"), PdfBuilder().addPage(pageWith({"Window words"})));
    const QByteArray original = bytesOf(path);
    Settings settings(m_home + QStringLiteral("/controller.json"));
    settings.setValue(QStringLiteral("autosave"), false);
    DocumentController controller(&settings);
    MCPHost::shared().controller = &controller;
    OpenDocument* open = controller.open(path);
    ASSERT_TRUE(open);

    // The window reads its page through the engine before and after the tool.
    const TextEngine::Source window{{QStringLiteral("open-window"), 1}, [open] {
                                        return std::optional<QByteArray>(open->file()->snapshot());
                                    }};
    ASSERT_EQ(QCoro::waitFor(TextEngine::shared().blocks(window, 0)).front().text,
              QStringLiteral("Window words"));
    EXPECT_EQ(text("replace_text",
                   {{"path", path.toStdString()}, {"find", "Window"}, {"replace", "Tool"}}),
              QStringLiteral("Replaced 1 occurrence(s). Saved: ") +
                  doc(QStringLiteral("open (edited).pdf")));
    EXPECT_EQ(QCoro::waitFor(TextEngine::shared().blocks(window, 0)).front().text,
              QStringLiteral("Window words"));
    EXPECT_FALSE(open->isDocumentEdited());
    EXPECT_EQ(bytesOf(path), original);
    EXPECT_TRUE(open->file()->pdf().page(0).text().contains(QStringLiteral("Window words")));
}

} // namespace
} // namespace parvel
