/*
 * Follows the tools page from its lists to its widgets. The first tests call the functions that
 * filter tools and split them into sections with plain vectors, favourites and recent slugs, with
 * no window needed. The fixture then serves a catalogue through SharedTools and checks what the
 * page shows after loading, clicking, searching and changing mode. Settings live in a temporary
 * folder, but the fetch function, hooks and window parts are shared by the process, so tests that
 * change them put them back.
 */
#include "tools/ToolsPage.h"

#include "cloud/CloudEnvironment.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Settings.h"
#include "tools/Compressor.h"
#include "tools/RecentTools.h"
#include "tools/ToolsSheet.h"
#include "tools/ToolFamilies.h"
#include "tools/ToolsMode.h"
#include "ToolsTestSupport.h"
#include "window/DocumentSheets.h"
#include "window/ToolRowConfig.h"
#include "window/WindowParts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;

namespace {

// The French texts differ from the English ones, so a search result shows which language was
// looked in. With no description given, "Zz" gets "Zz the file" and "Texte de Zz".
Tool tool(QString slug, QString name, QString family = "pdf", QString desc = {})
{
    Tool t;
    t.slug = std::move(slug);
    t.name = name;
    t.nameFr = name + " FR";
    t.desc = desc.isEmpty() ? name + " the file" : desc;
    t.descFr = "Texte de " + name;
    t.family = std::move(family);
    t.accept = {".pdf"};
    return t;
}

QStringList slugs(const std::vector<Tool>& tools)
{
    QStringList out;
    for (const Tool& t : tools)
        out << t.slug;
    return out;
}

QStringList keys(const std::vector<ToolsPage::Section>& sections)
{
    QStringList out;
    for (const ToolsPage::Section& s : sections)
        out << s.key;
    return out;
}

// The pointer leads into the vector passed in, so that vector must be a named one that outlives
// its use. A key that isn't there gives null.
const ToolsPage::Section* section(const std::vector<ToolsPage::Section>& sections,
                                  const QString& key)
{
    for (const ToolsPage::Section& s : sections)
        if (s.key == key)
            return &s;
    return nullptr;
}

// Every slug of the popular order, as tools of the catalogue; then a few others.
std::vector<Tool> popularCatalogue()
{
    std::vector<Tool> tools;
    // Name and slug are the same and all have the family "pdf", so differences in placement come
    // from the slug alone.
    for (const QString& slug : ToolsPage::popular())
        tools.push_back(tool(slug, slug));
    return tools;
}

const QStringList en{"en-US"};

TEST(RecentAndFavouriteTools, TheListsMoveToTheFrontKeepEightAndToggle)
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    EXPECT_TRUE(recentTools(settings).isEmpty());
    // A value of the wrong type is read as an empty list, so damaged settings don't break the
    // page.
    settings.setValue("recentTools", QString("not a list"));
    EXPECT_TRUE(recentTools(settings).isEmpty());

    // Nine tools go into a list that keeps eight: t0, the oldest, drops off the end.
    for (int i = 0; i < 9; ++i)
        noteRecentTool(settings, QStringLiteral("t%1").arg(i));
    EXPECT_EQ(recentTools(settings), QStringList({"t8", "t7", "t6", "t5", "t4", "t3", "t2", "t1"}));
    // Already listed, t6 moves to the front and isn't added twice, so the length stays at eight
    // and nothing is lost.
    noteRecentTool(settings, "t6");
    EXPECT_EQ(recentTools(settings), QStringList({"t6", "t8", "t7", "t5", "t4", "t3", "t2", "t1"}));

    toggleFavouriteTool(settings, "a");
    toggleFavouriteTool(settings, "b");
    EXPECT_EQ(favouriteTools(settings), QStringList({"b", "a"}));
    // From b, a the first toggle leaves b, and the second puts a in front: a, b.
    toggleFavouriteTool(settings, "a"); // twice: back at the front, not at its old place
    toggleFavouriteTool(settings, "a");
    EXPECT_EQ(favouriteTools(settings), QStringList({"a", "b"}));
    // Adding and then removing c leaves the order of the others as it was.
    toggleFavouriteTool(settings, "c");
    toggleFavouriteTool(settings, "c");
    EXPECT_EQ(favouriteTools(settings), QStringList({"a", "b"}));
}

TEST(ToolsPageLists, SearchTrimsBlanksAndLooksInTheShownNameThenDescription)
{
    const std::vector<Tool> tools{
        tool("merge-pdf", "Merge PDF", "pdf", "Join files into one"),
        tool("split-pdf", "Split PDF", "pdf", "Cut a file apart"),
        tool("resume", "Résumé", "pdf", "Écrire"),
    };
    // Each row gives the text typed, the preferred languages and the slugs expected in catalogue
    // order. The first language alone decides which texts are searched: French in second place
    // changes nothing.
    const struct {
        QString query;
        QStringList languages;
        QStringList found;
    } cases[] = {
        {"", en, {"merge-pdf", "split-pdf", "resume"}},
        {" \t PDF\u00a0", en, {"merge-pdf", "split-pdf"}},
        {"JOIN", en, {"merge-pdf"}},
        {"split-pdf", en, {}}, // not the slug
        {"resume", en, {}},    // accents stay
        {"é", en, {"resume"}},
        {"\nmerge", en, {}}, // line breaks aren't trimmed
        {"merge pdf fr", {"fr-CA", "en"}, {"merge-pdf"}},
        {"join", {"fr-CA", "en"}, {}}, // French shows, and is searched, alone
        {"merge pdf fr", {"en", "fr"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(slugs(ToolsPage::filtered(tools, c.query, c.languages)), c.found)
            << c.query.toStdString();
}

TEST(ToolsPageLists, BrowseSectionsAndTheirLimits)
{
    std::vector<Tool> tools = popularCatalogue();
    tools.push_back(tool("zeta", "zeta"));
    tools.push_back(tool("alpha", "Alpha"));
    tools.push_back(tool("video-trim", "Trim", "video"));
    // "gone" is in no catalogue entry, so it has to be skipped without leaving a gap.
    const QStringList favourites{"merge-pdf", "gone", "zeta"};
    // Nine entries: zeta is a favourite and "gone" is unknown, which leaves seven. The limit of
    // six then drops flatten-pdf. Had the limit been applied first, only four would remain.
    const QStringList recent{"zeta",       "alpha",       "split-pdf",  "gone",       "video-trim",
                             "rotate-pdf", "pdf-to-word", "repair-pdf", "flatten-pdf"};
    const auto sections = ToolsPage::sections(tools, "", favourites, recent, en);

    EXPECT_EQ(keys(sections).mid(0, 3), QStringList({"favourites", "recent", "mostUsed"}));
    EXPECT_EQ(slugs(section(sections, "favourites")->tools), QStringList({"merge-pdf", "zeta"}));
    // Favourites and unknown slugs leave the recent list, which then keeps 6.
    EXPECT_EQ(slugs(section(sections, "recent")->tools),
              QStringList(
                  {"alpha", "split-pdf", "video-trim", "rotate-pdf", "pdf-to-word", "repair-pdf"}));
    EXPECT_TRUE(section(sections, "favourites")->large);
    EXPECT_FALSE(section(sections, "recent")->large);
    // Most used: the popular top 12, favourites or not.
    EXPECT_EQ(slugs(section(sections, "mostUsed")->tools), ToolsPage::popular().mid(0, 12));

    // Families hold what Most used doesn't; favourite and recent tools show there too.
    const ToolsPage::Section* organize = section(sections, "organize");
    // Fatal, because the pointer is followed on the next line.
    ASSERT_TRUE(organize);
    // The other popular tools of this family are among the twelve most used, so rotate-pdf is what
    // remains, although it is in the recent list too.
    EXPECT_EQ(slugs(organize->tools), QStringList({"rotate-pdf"}));
    const ToolsPage::Section* edit = section(sections, "edit");
    ASSERT_TRUE(edit);
    // Popular order first, then by name, capitals before lower case.
    EXPECT_EQ(slugs(edit->tools),
              QStringList({"add-page-numbers", "watermark-pdf", "summarize-pdf",
                           "request-signatures", "header-footer-pdf", "alpha", "zeta"}));
    // The video tool is in the recent list as well, and still gives its family a section.
    EXPECT_TRUE(section(sections, "media"));
    EXPECT_EQ(section(sections, "edit")->title, ToolGroup::find("edit")->title);

    // Section order follows the family order; empty families have no section.
    QStringList families = keys(sections).mid(3);
    // The full family order is cut down to the keys that were found. Equality then proves both
    // that the order is right and that no key outside the known families slipped in.
    QStringList expected = ToolsPage::familyOrder();
    expected.removeIf([&](const QString& k) { return !families.contains(k); });
    EXPECT_EQ(families, expected);
}

TEST(ToolsPageLists, SearchModeShowsFamiliesOnlyWithEveryMatch)
{
    const std::vector<Tool> tools = popularCatalogue();
    // Two blanks count as a search even though they trim to nothing: every tool matches, but the
    // favourites and recent tools passed in get no section of their own.
    const auto blanks = ToolsPage::sections(tools, "  ", {"merge-pdf"}, {"merge-pdf"}, en);
    for (const ToolsPage::Section& s : blanks)
        EXPECT_TRUE(ToolsPage::familyOrder().contains(s.key)) << s.key.toStdString();
    size_t shown = 0;
    for (const ToolsPage::Section& s : blanks)
        shown += s.tools.size();
    EXPECT_EQ(shown, tools.size()); // Most used tools included

    EXPECT_TRUE(ToolsPage::sections(tools, "nothing like it", {}, {}, en).empty());
    // Without popular tools there's no Most used section.
    EXPECT_EQ(keys(ToolsPage::sections({tool("x", "X")}, "", {}, {}, en)), QStringList({"edit"}));
    EXPECT_TRUE(ToolsPage::mostUsed({tool("x", "X")}).empty());
}

class ToolsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fixes the language to English, so the names and messages expected below don't depend on
        // the machine's settings.
        CloudEnvironment environment;
        environment.preferredLanguages = [] { return QStringList{"en-US"}; };
        setCloudEnvironment(environment);
        settings = std::make_unique<Settings>(dir.filePath("settings.json"));
    }
    // Takes out the fetch function, which would otherwise serve this test's catalogue to the next
    // one.
    void TearDown() override { SharedTools::shared().setFetch({}); }

    void serve(std::vector<Tool> tools)
    {
        // The list is captured by value because the function is called after serve has returned,
        // and each call hands out a new copy, so the catalogue can be loaded more than once.
        SharedTools::shared().setFetch(
            [tools]() -> QCoro::Task<std::vector<Tool>> { co_return std::vector<Tool>(tools); });
    }

    // Declared first and so destroyed last: the folder is still there when the settings that write
    // into it go.
    QTemporaryDir dir;
    std::unique_ptr<Settings> settings;
    DocState state{std::make_shared<PDFFile>(
        pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(1).build()))};
};

TEST_F(ToolsPageTest, ShowsTheErrorUntilALoadWorksThenTheSections)
{
    SharedTools::shared().setFetch([]() -> QCoro::Task<std::vector<Tool>> {
        throw std::runtime_error("You're offline.");
        // Never reached, but it makes the lambda a coroutine. The exception is then kept in the
        // task and appears when that is awaited, as a failed download would, and not at the call
        // itself.
        co_return std::vector<Tool>{};
    });
    ToolsPage page(state, *settings);
    page.show();
    // The load runs on the event loop, so the error is waited for and not expected right after
    // show.
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget*>("loadError"); }));
    EXPECT_EQ(page.findChild<QLabel*>("message")->text(), "You're offline.");

    // The new catalogue is in place before the page is shown again, since showing it is what
    // starts the next load.
    serve({tool("compress-pdf", "Compress"), tool("zz", "Zz")});
    page.hide();
    page.show(); // coming back tries again
    ASSERT_TRUE(waitUntil([&] { return !page.shownSections().empty(); }));
    EXPECT_FALSE(page.findChild<QWidget*>("loadError"));
    // compress-pdf is popular and already in Most used, so "edit" is there only for zz.
    EXPECT_EQ(keys(page.shownSections()), QStringList({"mostUsed", "edit"}));
}

TEST_F(ToolsPageTest, AClickNotesTheToolThenOpensTheSheetAndFavouritesRedraw)
{
    serve({tool("watermark-pdf", "Watermark"), tool("zz", "Zz")});
    ToolsPage page(state, *settings);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return !page.shownSections().empty(); }));

    // Cards carry their tool's slug as object name, which is how the tests find them.
    auto* card = page.findChild<QAbstractButton*>("zz");
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->findChild<QLabel*>("star"));
    card->click();
    EXPECT_EQ(recentTools(*settings), QStringList({"zz"}));
    // The click doesn't open the sheet itself: it leaves the slug and a flag in the document
    // state, and both are set by the time click returns.
    EXPECT_EQ(state.toolToOpen(), "zz");
    EXPECT_TRUE(state.showTools());

    // A newly made tool with the same slug will do, as favourites are stored by slug.
    page.toggleFavourite(tool("zz", "Zz"));
    EXPECT_EQ(keys(page.shownSections()).first(), "favourites");
    // The card is looked up again: the redraw can replace the buttons, so the earlier pointer must
    // not be used after the toggle.
    EXPECT_TRUE(page.findChild<QAbstractButton*>("zz")->findChild<QLabel*>("star"));
    EXPECT_TRUE(page.isFavourite("zz"));

    // Typing searches at once; leaving Tools mode forgets the search.
    state.setMode(DocState::Mode::tools);
    page.searchField()->setText("water");
    // Only the family of the match is shown; the favourites section disappears while there is a
    // search text.
    EXPECT_EQ(keys(page.shownSections()), QStringList({"edit"}));
    EXPECT_FALSE(page.findChild<QLabel*>("noMatch"));
    // Nothing found: the page says so rather than staying blank.
    page.searchField()->setText("xylophone");
    EXPECT_TRUE(page.shownSections().empty());
    // Searched for after the text has changed, as the label doesn't exist while something matches.
    auto* none = page.findChild<QLabel*>("noMatch");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text(), "No tool matches “xylophone”. Try another word, or clear the search "
                            "to see every tool.");
    // The mode was set to tools above so that this is a real change; it is the change that clears
    // the search and brings the favourites back.
    state.setMode(DocState::Mode::document);
    EXPECT_EQ(page.query(), "");
    EXPECT_EQ(keys(page.shownSections()).first(), "favourites");
}

TEST_F(ToolsPageTest, ToolsModeAndTheQuickButtonsReachTheirScreens)
{
    // Registers the page, its sheet and the opener for the whole process, so everything is taken
    // out again at the end of the test.
    installToolsMode(*settings);
    EXPECT_TRUE(DocumentSheets::has("showCustomizeTools"));
    std::unique_ptr<QWidget> view(
        WindowParts::make(WindowPart::toolsPage, state, "Document", nullptr));
    EXPECT_TRUE(qobject_cast<ToolsPage*>(view.get()));

    // A slug served in the app goes there at once; any other waits for the catalogue.
    WindowParts::install(WindowPart::pagesView,
                         [](DocState&, const QString&, QWidget*) { return nullptr; });
    // The prefix "q:" comes before the slug of a quick button. Rotation belongs to the page view,
    // so the mode is right as soon as the call returns, without any catalogue.
    ToolRowConfig::runQuick("q:rotate-pdf", state);
    EXPECT_EQ(state.mode(), DocState::Mode::pages);
    serve({tool("compress-pdf", "Compress")});
    // This one needs the tool's catalogue entry, so the sheet is asked for only after the fetch
    // has finished, hence the wait.
    ToolRowConfig::runQuick("q:compress-pdf", state);
    EXPECT_TRUE(waitUntil([&] { return state.showTools(); }));

    // The view goes before the registrations it was made from are removed.
    view.reset();
    for (WindowPart part : {WindowPart::pagesView, WindowPart::toolsPage})
        WindowParts::uninstall(part);
    DocumentSheets::uninstall("showCustomizeTools");
    ToolRowConfig::setToolOpener({});
}

TEST_F(ToolsPageTest, PastRunsAreListedWithTheirOutputs)
{
    // One run kept its output, one failed, one made a file that has gone since.
    const QString kept = dir.filePath("Report rotated.pdf");
    // Only this output is really written. The third run names a file that never existed, which
    // looks the same to the page as one that has been moved or deleted.
    fixtures::PdfBuilder().addNumberedPages(1).writeTo(kept);
    // The start times fall from one run to the next, so the list is newest first. The input path
    // stands in three places, all filled by the first argument. Only the last run has a title of
    // its own.
    const QByteArray history = QStringLiteral(
        R"([{"slug":"rotate-pdf","inputs":["%1"],"outputs":["%2"],"started":800000000,"kept":0},)"
        R"({"slug":"zz","inputs":["%1"],"outputs":[],"error":"Cancelled.","started":700000000,)"
        R"("kept":0},)"
        R"({"slug":"gone-tool","inputs":["%1"],"outputs":["%3"],"started":600000000,"kept":0,)"
        R"("title":"Old run"}])")
                                   .arg(dir.filePath("Report.pdf"), kept, dir.filePath("gone.pdf"))
                                   .toUtf8();
    settings->setValue("recentRuns", history);
    // "gone-tool" is left out on purpose: its run has to show the stored title, while the other
    // two can take their names from the catalogue.
    serve({tool("rotate-pdf", "Rotate PDF", "organize"), tool("zz", "Zz")});
    QStringList opened;
    const auto restore = qScopeGuard(
        [openFile = ToolsSheet::hooks().openFile] { ToolsSheet::hooks().openFile = openFile; });
    // Only this hook is replaced, and the guard above restores just this one.
    ToolsSheet::hooks().openFile = [&](const QString& file) { opened << file; };
    ToolsPage page(state, *settings);
    page.show();
    // The runs appear after the page has loaded, so they are waited for before being counted.
    ASSERT_TRUE(waitUntil([&] { return !page.shownRuns().empty(); }));
    ASSERT_EQ(page.shownRuns().size(), 3u);
    QWidget* runs = page.findChild<QWidget*>("runs");
    ASSERT_TRUE(runs);
    QStringList texts;
    for (const QLabel* label : runs->findChildren<QLabel*>())
        texts << label->text();
    // Files are listed by name without their folder, and a failed run shows its error text where
    // others show an output.
    for (const char* shown : {"Rotate PDF", "Report rotated.pdf", "Cancelled.", "Old run",
                              "gone.pdf — no longer in its folder: moved, saved elsewhere or deleted",
                              "Report.pdf"})
        EXPECT_TRUE(texts.contains(shown)) << shown << " in " << texts.join('|').toStdString();

    QList<QPushButton*> openButtons;
    for (QPushButton* button : runs->findChildren<QPushButton*>())
        if (button->text() == "Open")
            openButtons << button;
    // Three runs but two buttons: the failed run has no output to open.
    ASSERT_EQ(openButtons.size(), 2);
    // The buttons follow the order of the runs, so the first belongs to the file that was kept.
    EXPECT_TRUE(openButtons[0]->isEnabled());
    EXPECT_FALSE(openButtons[1]->isEnabled()); // the file is gone
    openButtons[0]->click();
    EXPECT_EQ(opened, QStringList{kept});

    // While searching, only tools are listed.
    page.searchField()->setText("rot");
    // The search text matches a tool that has a past run, and the runs are hidden all the same.
    EXPECT_TRUE(page.shownRuns().empty());
}

} // namespace
