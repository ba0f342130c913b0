/*
 * Checks which catalogue tools a document window offers and where each slug leads: a feature
 * inside the program, a web tool window, or the general tools sheet. Routing is judged by its
 * effect on a document state, with empty builders installed for the window parts and a lambda
 * answering the file picker. Those registrations, the window factory and the catalogue fetch are
 * shared by the whole process, so tests put them back when done. Web windows and catalogue lookups
 * finish later, so their results are waited for.
 */
#include "tools/PDFTools.h"

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "tools/Compressor.h"
#include "tools/EditorWebHost.h"
#include "tools/EditorWindows.h"
#include "ToolsTestSupport.h"
#include "window/DocumentSheets.h"
#include "window/WindowParts.h"

#include <QDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;

namespace {

// The French name is derived from the English one, so a test about language order has to set its
// own.
Tool tool(QString slug, QString name, QStringList accept = {".pdf"}, qint64 minFiles = 1)
{
    Tool t;
    t.slug = std::move(slug);
    t.name = name;
    t.nameFr = name + " (fr)";
    t.accept = std::move(accept);
    t.minFiles = minFiles;
    return t;
}

QStringList slugs(const std::vector<Tool>& tools)
{
    QStringList out;
    for (const Tool& t : tools)
        out << t.slug;
    return out;
}

std::shared_ptr<PDFFile> twoPages()
{
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(2);
    return PDFFile::read(builder.build(), QStringLiteral("doc.pdf"));
}

TEST(PDFToolsCatalogue, KeepsPDFToolsSortedByNameNumbersByValue)
{
    // A wildcard, an upper-case extension, an empty list and a minimum of three files each rule a
    // tool out. An extension without its dot is still accepted, and so is a tool needing two
    // files.
    const std::vector<Tool> served = {
        tool("any", "Any", {"*", ".pdf"}),       tool("two", "Two", {".pdf"}, 2),
        tool("three", "Three", {".pdf"}, 3),     tool("bare", "bare", {"pdf"}),
        tool("upper", "Upper", {".PDF"}),        tool("none", "None", {}),
        tool("n10", "Page 10", {".pdf"}),        tool("n2", "Page 2", {".pdf"}),
        tool("Bare", "Bare", {".docx", ".pdf"}),
    };
    // Sorting goes by name, not slug: "Page 2" comes before "Page 10" because the digits compare
    // as numbers, and "bare" comes before "Bare".
    EXPECT_EQ(slugs(PDFTools::keptCatalogue(served, {"en-US"})),
              QStringList({"bare", "Bare", "n2", "n10", "two"}));

    // French names when French comes first, with numbers still by value.
    std::vector<Tool> french = {tool("b", "x"), tool("a", "y")};
    french[0].nameFr = "Étape 10";
    french[1].nameFr = "Étape 9";
    // In French 9 sorts before 10, so "a" leads. In English the names are "x" and "y", so the same
    // two tools come out the other way round.
    EXPECT_EQ(slugs(PDFTools::keptCatalogue(french, {"fr-FR"})), QStringList({"a", "b"}));
    EXPECT_EQ(slugs(PDFTools::keptCatalogue(french, {"en"})), QStringList({"b", "a"}));
}

class Routing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Routes look at whether a part is installed, so a builder that returns no widget is
        // enough for tests that read just the state.
        for (WindowPart part : {WindowPart::pagesView, WindowPart::aiPanel, WindowPart::sideBySide})
            WindowParts::install(part, [](DocState&, const QString&, QWidget*) { return nullptr; });
        DocumentSheets::install("showProtect",
                                [](DocState&, const QString&, QWidget*) { return nullptr; });
        // The picker reads the member at the moment it is called, so a test can change the answer
        // between two calls. An empty optional means the user cancelled.
        PDFTools::prompts().pickCompareFile = [this] { return compareWith; };
    }
    void TearDown() override
    {
        for (WindowPart part : {WindowPart::pagesView, WindowPart::aiPanel, WindowPart::sideBySide})
            WindowParts::uninstall(part);
        DocumentSheets::uninstall("showProtect");
    }

    DocState state{twoPages()};
    std::optional<QString> compareWith;
};

TEST_F(Routing, SlugsGoToTheirInAppFeatures)
{
    // Set beforehand so that the pages mode seen next can only come from the route.
    state.setMode(DocMode::document);
    EXPECT_TRUE(PDFTools::openInApp("rotate-pdf", state));
    EXPECT_EQ(state.mode(), DocMode::pages);
    // Slugs are matched with their case.
    EXPECT_FALSE(PDFTools::openInApp("ROTATE-PDF", state));

    EXPECT_TRUE(PDFTools::openInApp("split-pdf", state));
    EXPECT_EQ(state.editMessage(), "Pick how to split with the Split button above the pages.");

    // Turned on first, so that the route can be seen to close it.
    state.setShowAI(true);
    EXPECT_TRUE(PDFTools::openInApp("fill-pdf-form", state));
    EXPECT_EQ(state.mode(), DocMode::document);
    EXPECT_FALSE(state.showAI());
    EXPECT_EQ(state.mark(), Mark::select);
    EXPECT_TRUE(state.showInspector());
    EXPECT_EQ(state.editMessage(), "Click a field on the page to fill it in.");
    EXPECT_TRUE(PDFTools::openInApp("stamp-pdf", state));
    EXPECT_EQ(state.mark(), Mark::sign);

    EXPECT_TRUE(PDFTools::openInApp("protect-pdf", state));
    EXPECT_TRUE(state.showProtect());
    EXPECT_TRUE(PDFTools::openInApp("find-replace-pdf", state));
    EXPECT_EQ(state.sidebar(), SidebarTab::search);
    EXPECT_TRUE(state.showSidebar());

    EXPECT_TRUE(PDFTools::openInApp("summarize-pdf", state));
    EXPECT_TRUE(state.showAI());
    EXPECT_EQ(state.aiPrompt(), "Summarize this document in a few clear points.");

    // Cancelling the comparison still counts as handled and changes nothing.
    state.setMode(DocMode::pages);
    EXPECT_TRUE(PDFTools::openInApp("compare-pdf", state));
    EXPECT_EQ(state.mode(), DocMode::pages);
    EXPECT_FALSE(state.sideDoc());

    // Compression has no feature of its own in the window, so the caller has to go on to the
    // catalogue.
    EXPECT_FALSE(PDFTools::openInApp("compress-pdf", state));
}

TEST_F(Routing, FeaturesNotInTheProgramFallBackToTheCataloguesRun)
{
    // Undoes part of SetUp. TearDown uninstalls the same entries again, so removing something
    // already gone must stay harmless.
    WindowParts::uninstall(WindowPart::aiPanel);
    DocumentSheets::uninstall("showProtect");
    EXPECT_FALSE(PDFTools::openInApp("summarize-pdf", state));
    EXPECT_FALSE(PDFTools::openInApp("protect-pdf", state));
    // SetUp installs no sheet for this one, so it is refused without being uninstalled here.
    EXPECT_FALSE(PDFTools::openInApp("edit-pdf-metadata", state));
    // A refused route must leave the state as it was, or an empty panel would open beside the
    // fallback.
    EXPECT_FALSE(state.showAI());
    EXPECT_FALSE(state.showProtect());
}

class RecordingHost : public EditorWebHost {
public:
    // In the initializer the outer name is the member and the inner one the parameter; the setup
    // is copied, so it can be read after the factory call.
    explicit RecordingHost(const EditorWebSetup& setup) : setup(setup), widget(new QWidget) {}
    QWidget* window() override { return widget; }
    QUrl page() const override { return setup.page; }
    void applyToken(const std::optional<QString>&) override {}
    void deliverFiles(const QStringList&) override {}
    EditorWebSetup setup;
    QWidget* widget;
};

TEST_F(Routing, WebToolsOpenWithTheExportedDocumentFirst)
{
    std::vector<std::unique_ptr<RecordingHost>> hosts;
    // The factory hands out a plain pointer while the vector keeps ownership, so the hosts must
    // live until their windows are closed.
    EditorWindows::shared().setFactory([&](const EditorWebSetup& setup) {
        hosts.push_back(std::make_unique<RecordingHost>(setup));
        return hosts.back().get();
    });
    Tool ai = tool("explain-pdf", "Explain");
    ai.mode = "ai";
    ToolOption option;
    option.key = "level";
    ai.options = {option};
    Tool editorWithOption = tool("draw-pdf", "Draw");
    editorWithOption.editor = true;
    editorWithOption.options = {option};
    Tool plain = tool("pdf-thing", "Thing");
    Tool pair = tool("diff-pdf", "Diff", {".pdf"}, 2);
    pair.editor = true;

    // An editor with options still has to ask for them, and a tool that is neither editor nor AI
    // has no page of its own, so both are turned down. The AI tool below opens although it has an
    // option.
    EXPECT_FALSE(PDFTools::openDirectly(editorWithOption, state, "Report"));
    EXPECT_FALSE(PDFTools::openDirectly(plain, state, "Report"));

    EXPECT_TRUE(PDFTools::openDirectly(ai, state, "Report"));
    ASSERT_TRUE(waitUntil([&] { return hosts.size() == 1; }));
    ASSERT_EQ(hosts[0]->setup.pending.size(), 1);
    EXPECT_EQ(QFileInfo(hosts[0]->setup.pending[0]).fileName(), "Report.pdf");
    EXPECT_TRUE(QFileInfo(hosts[0]->setup.pending[0]).absolutePath().contains("/Parvel-"));

    // This tool needs two files, so it asks for the second. Cancelling counts as handled but
    // should add no host, which is why the next successful call is expected to bring the total to
    // 2.
    compareWith.reset();
    EXPECT_TRUE(PDFTools::openDirectly(pair, state, "Report"));
    compareWith = QStringLiteral("/tmp/other.pdf");
    EXPECT_TRUE(PDFTools::openDirectly(pair, state, "Report"));
    ASSERT_TRUE(waitUntil([&] { return hosts.size() == 2; }));
    ASSERT_EQ(hosts[1]->setup.pending.size(), 2);
    EXPECT_EQ(hosts[1]->setup.pending[1], "/tmp/other.pdf");

    // Order matters here: close the windows, wait until none is listed as open, then drop the
    // factory, which refers to the local vector.
    for (auto& host : hosts)
        host->widget->close();
    waitUntil([] { return EditorWindows::shared().openSlugs().isEmpty(); });
    EditorWindows::shared().setFactory({});
}

TEST_F(Routing, AnUnknownSlugSaysSoAndAnUnroutedToolOpensTheSheet)
{
    SharedTools::shared().setFetch([]() -> QCoro::Task<std::vector<Tool>> {
        std::vector<Tool> tools{tool("compress-pdf", "Compress")};
        co_return tools;
    });
    PDFTools::open("no-such-tool", &state, "Report");
    // The call returns before the catalogue has answered, so the message has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return state.editMessage().has_value(); }));
    EXPECT_EQ(state.editMessage(), "That tool isn't available right now.");
    EXPECT_FALSE(state.showTools());

    PDFTools::open("compress-pdf", &state, "Report");
    ASSERT_TRUE(waitUntil([&] { return state.showTools(); }));
    // The shared fetch outlives this test, so it is cleared for the next one.
    SharedTools::shared().setFetch({});
}

TEST_F(Routing, AToolTheProgramServesOpensWithoutTheCatalogue)
{
    // The catalogue can't be had (offline), or doesn't list the slug: the assistant still
    // summarizes.
    SharedTools::shared().setFetch([]() -> QCoro::Task<std::vector<Tool>> {
        throw std::runtime_error("offline");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // at the call itself instead of when the task is awaited.
        co_return std::vector<Tool>{};
    });
    PDFTools::open("summarize-pdf", &state, "Report");
    ASSERT_TRUE(waitUntil([&] { return state.showAI(); }));
    EXPECT_EQ(state.aiPrompt(), "Summarize this document in a few clear points.");
    // The failed lookup must not show as an error when the program can serve the tool itself.
    EXPECT_FALSE(state.editMessage().has_value());
    SharedTools::shared().setFetch({});
}

} // namespace
