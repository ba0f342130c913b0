// The controls around the canvas: toolbar, zoom readout, status bar, search bar and tool row.

#include "canvas/PageView.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Annotation.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"
#include "window/DocToolbar.h"
#include "window/SearchBar.h"
#include "window/StatusBar.h"
#include "window/ToolChip.h"
#include "window/ToolRow.h"
#include "window/ToolRowConfig.h"
#include "window/WindowParts.h"
#include "window/ZoomLevel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTest>
#include <QToolButton>

#include <limits>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

// Builds the PDF in memory, so no test here needs a file on disk. Zero pages takes
// `Document::create()` instead of a builder with nothing added, which gives the status bar test
// its "of 0" document. The widgets below take the state by reference, so a test declares the state
// before its widgets and they are destroyed first.
std::unique_ptr<DocState> stateWith(int pages)
{
    return std::make_unique<DocState>(std::make_shared<PDFFile>(
        pages > 0 ? pdf::Document::openData(PdfBuilder().addNumberedPages(pages).build())
                  : pdf::Document::create()));
}

// A separator with a text of its own, such as a section heading, is listed by that text; a bare
// one becomes "--". No action is left out, so a position in this list is also a position in
// `menu->actions()`, and the tests trigger entries by counting in the expected list.
QStringList menuTexts(const QMenu* menu)
{
    QStringList out;
    for (const QAction* action : menu->actions())
        out << (action->isSeparator() && action->text().isEmpty() ? QStringLiteral("--")
                                                                  : action->text());
    return out;
}

// The page grid and the tools page, for as long as a test needs them.
struct PartsInstalled {
    // Both factories return a bare widget, since the tests look at the mode that gets set and not
    // at what the view would contain.
    PartsInstalled()
    {
        for (WindowPart part : {WindowPart::pagesView, WindowPart::toolsPage})
            WindowParts::install(
                part, [](DocState&, const QString&, QWidget* p) { return new QWidget(p); });
    }
    // The registrations are static and would outlive the test. The toolbar test expects the mode
    // buttons to be disabled before it installs the parts, so leftovers would make it depend on
    // which tests ran earlier.
    ~PartsInstalled()
    {
        WindowParts::uninstall(WindowPart::pagesView);
        WindowParts::uninstall(WindowPart::toolsPage);
    }
};

} // namespace

// The page view getter returns null throughout, so everything checked here is the bar's effect on
// the state and the state's effect on the bar.
TEST(DocToolbar, ModesLayoutsAndLooksSetTheStateAndTheWindowMenuNeedsTwoTabs)
{
    auto state = stateWith(2);
    UndoManager undo;
    state->setUndo(&undo);
    // The modes exist once their views do.
    DocToolbar bar(*state, [] { return nullptr; }, {});
    // `isVisible()` is true for a child only while its parents are shown too, so the checks on
    // "ownWindow" and "sidePanel" below need the bar itself on screen.
    bar.show();
    EXPECT_FALSE(bar.button("modePages")->isEnabled());
    EXPECT_FALSE(bar.button("shareLink")->isEnabled());
    // The parts arrive after the bar was built, so it has to look again. Going to 3 tabs and back
    // to 1 changes the count whatever it was before, and ends on the single tab that the window
    // menu checks start from.
    const PartsInstalled parts;
    state->setTabCount(3); // any change refreshes the bar
    state->setTabCount(1);

    bar.button("modePages")->click();
    EXPECT_EQ(state->mode(), DocMode::pages);
    EXPECT_TRUE(bar.button("modePages")->isChecked());
    EXPECT_FALSE(bar.button("modeDocument")->isChecked());
    bar.button("modeTools")->click();
    EXPECT_EQ(state->mode(), DocMode::tools);
    bar.button("modeDocument")->click();
    EXPECT_EQ(state->mode(), DocMode::document);

    // The headings count as entries: "Layout" is 0, "Two pages" 3, "Look" 4, "Night" 7, the
    // separator 8, and the two fits 9 and 10. A new entry in the menu shifts the indices triggered
    // below.
    EXPECT_EQ(menuTexts(bar.layoutMenu()),
              QStringList({"Layout", "Scroll", "Single page", "Two pages", "Look", "Normal",
                           "Sepia", "Night", "--", "Fit to window", "Actual size"}));
    bar.layoutMenu()->actions()[3]->trigger();
    EXPECT_EQ(state->layout(), Layout::twoUp);
    bar.layoutMenu()->actions()[7]->trigger();
    EXPECT_EQ(state->look(), Look::night);
    // Without a page view the fits do nothing, and nothing fails.
    bar.layoutMenu()->actions()[9]->trigger();
    bar.layoutMenu()->actions()[10]->trigger();
    bar.button("zoomIn")->click();

    EXPECT_EQ(menuTexts(bar.windowMenu()),
              QStringList({"Open in Separate Window", "Show Side by Side"}));
    EXPECT_FALSE(bar.button("ownWindow")->isVisible());
    state->setTabCount(2);
    EXPECT_TRUE(bar.button("ownWindow")->isVisible());
    state->setTabCount(1);
    EXPECT_FALSE(bar.button("ownWindow")->isVisible());

    // The side-panel button is there only while the panel has something to show.
    EXPECT_FALSE(bar.button("sidePanel")->isVisible());
    // Select with nothing selected gives the panel no content, so its button was hidden a line
    // earlier; a drawing tool has settings to show and brings the button in.
    state->setMark(Mark::highlight);
    EXPECT_TRUE(bar.button("sidePanel")->isVisible());

    // Search opens the sidebar on its search tab; a second press changes nothing.
    state->setShowSidebar(false);
    // The sidebar is closed first, so that finding it open can only come from the click.
    bar.button("search")->click();
    EXPECT_TRUE(state->showSidebar());
    EXPECT_EQ(state->sidebar(), SidebarTab::search);
}

TEST(DocToolbar, UndoNamesItsStepClearsTheSelectionAndAlwaysBumpsTheRevision)
{
    auto state = stateWith(3);
    UndoManager undo;
    state->setUndo(&undo);
    DocToolbar bar(*state, [] { return nullptr; }, {});
    EXPECT_FALSE(bar.button("undo")->isEnabled());

    // Takes one of three pages away and leaves one step to undo, whose name appears in the
    // tooltip. Undoing it has to give three pages again.
    state->deletePages({1});
    EXPECT_TRUE(bar.button("undo")->isEnabled());
    EXPECT_EQ(bar.button("undo")->toolTip(), "Undo Delete Pages");

    // The note sits on the first page, which neither the deletion nor its undo removes. An empty
    // selection afterwards is therefore the work of the undo and not a side effect of a page going
    // away. Adding the note straight to the PDF leaves "Delete Pages" as the step to undo.
    const pdf::Page page = state->pdf().page(0);
    const pdf::Annotation note =
        pdf::addAnnotation(page, pdf::AnnotationType::Text, {10, 10, 20, 20});
    state->setSelected(note);
    const int revision = state->revision();
    bar.button("undo")->click();
    EXPECT_EQ(state->pageCount(), 3);
    EXPECT_FALSE(state->selected());
    EXPECT_EQ(bar.button("redo")->toolTip(), "Redo Delete Pages");
    // Exactly one more, whatever the step itself bumped; also with nothing to undo.
    const int afterUndo = state->revision();
    // Greater rather than plus one, because the step being undone may bump the revision itself.
    // The next call has no step left and shows the toolbar's own bump alone.
    EXPECT_GT(afterUndo, revision);
    bar.undo(); // the button is disabled now, but a click may land as the step goes
    EXPECT_EQ(state->revision(), afterUndo + 1);
}

TEST(ZoomLevel, ReadoutMenuAndClampedLevels)
{
    // The readout rounds to the nearest whole percent: 1.125 is exactly 112.5 and goes up to 113,
    // while 0.333 is 33.3 and goes down to 33. It writes no space before the sign, unlike the menu
    // entries below.
    for (const auto& [zoom, title] : std::initializer_list<std::pair<double, const char*>>{
             {1.0, "100%"}, {1.125, "113%"}, {0.5, "50%"}, {0.333, "33%"}, {2.0, "200%"}})
        EXPECT_EQ(ZoomLevel::titleFor(zoom), title);

    auto state = stateWith(2);
    PageView view;
    view.setDocument(state->pdf());
    view.resize(600, 800);
    // The limits are narrower than the menu's 50 to 300 %, so that the first and the last level
    // both run into one.
    view.setMinScaleFactor(0.75);
    view.setMaxScaleFactor(2.5);
    ZoomLevel zoom(*state, [&] { return &view; });
    QMenu* menu = zoom.buildMenu();
    EXPECT_EQ(menuTexts(menu), QStringList({"50 %", "75 %", "100 %", "125 %", "150 %", "200 %",
                                            "300 %", "--", "Fit Page", "Fit Width"}));
    // Entry 6 is "300 %" and entry 0 "50 %"; the separator at 7 puts "Fit Page" at 8.
    menu->actions()[6]->trigger(); // 300 % on a view that stops at 250 %
    EXPECT_DOUBLE_EQ(view.scaleFactor(), 2.5);
    menu->actions()[0]->trigger(); // 50 % on a view that starts at 75 %
    EXPECT_DOUBLE_EQ(view.scaleFactor(), 0.75);
    menu->actions()[8]->trigger();
    EXPECT_TRUE(view.autoScales());
    // `buildMenu()` hands the menu over to the caller, who has to delete it.
    delete menu;

    // The readout takes its number from the state. The view was not touched here and its last
    // scale came from the fit.
    state->setZoom(1.5);
    EXPECT_EQ(zoom.title(), "150%");

    // Without a page view the levels do nothing.
    ZoomLevel alone(*state, [] { return nullptr; });
    alone.chooseLevel(200);
}

TEST(ZoomLevel, ItCountsItsOwnClicksAndASecondOrThirdClickOpensNoMenu)
{
    auto state = stateWith(1);
    ZoomLevel zoom(*state, [] { return nullptr; });
    zoom.show();
    // Sends a press and its release straight to the widget, with no wait between them, so three
    // calls in a row fall within one double-click interval. All of them land on the same point.
    const auto press = [&](QEvent::Type type) {
        QMouseEvent event(type, QPointF(10, 10), zoom.mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&zoom, &event);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10),
                            zoom.mapToGlobal(QPointF(10, 10)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&zoom, &release);
    };
    // Qt delivers a quick second press as a double-click event and not as a press. A counter that
    // listened to presses alone would reach 2 here instead of 3.
    press(QEvent::MouseButtonPress);
    press(QEvent::MouseButtonDblClick);
    press(QEvent::MouseButtonPress); // Qt's third press is a plain press
    EXPECT_EQ(zoom.clickCount(), 3);
    // Waits past the moment at which a single click would have opened the menu, to show that the
    // later clicks called off the opening begun by the first.
    QTest::qWait(QApplication::styleHints()->mouseDoubleClickInterval() + 100);
    EXPECT_FALSE(zoom.menu());
    // One click on its own opens the menu once the interval has passed.
    QTest::qWait(QApplication::styleHints()->mouseDoubleClickInterval() + 10);
    press(QEvent::MouseButtonPress);
    EXPECT_EQ(zoom.clickCount(), 1);
    // The menu cannot open at the press itself, because a second click might still follow; the
    // wait runs the event loop until the interval is over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return zoom.menu() != nullptr; }, 2000));
    zoom.menu()->close();
}

TEST(StatusBar, TheTypedPageNumberIsParsedStrictlyAndClampedWithoutOverflow)
{
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    struct Case {
        QString typed;
        std::optional<qint64> number;
    };
    // Parsing accepts one optional sign followed by ASCII digits and nothing else, not even a
    // space. The two limits of the 64-bit range still parse, and one more than the maximum gives
    // no number instead of wrapping round to a negative one.
    const Case cases[] = {
        {"3", 3},
        {"+3", 3},
        {"-2", -2},
        {"0", 0},
        {"9223372036854775807", max},
        {"-9223372036854775808", min},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"3a", std::nullopt},
        {"++3", std::nullopt},
        {"+", std::nullopt},
        {"٣", std::nullopt}, // digits of other scripts are not page numbers
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusBar::parsePageNumber(c.typed), c.number) << c.typed.toStdString();

    // Typed numbers start at 1 and indices at 0, and the result is held between the first and last
    // page: with 10 pages, 3 gives 2, 25 gives 9 and 0 gives 0.
    EXPECT_EQ(StatusBar::pageIndexFor(3, 10), 2);
    EXPECT_EQ(StatusBar::pageIndexFor(25, 10), 9);
    EXPECT_EQ(StatusBar::pageIndexFor(0, 10), 0);
    // Subtracting 1 from the smallest number would overflow, so the range has to be applied before
    // the subtraction.
    EXPECT_EQ(StatusBar::pageIndexFor(min, 10), 0);
    EXPECT_EQ(StatusBar::pageIndexFor(max, 10), 9);
    // With no pages the last index would be -1; the answer is 0 instead.
    EXPECT_EQ(StatusBar::pageIndexFor(max, 0), 0);
}

TEST(StatusBar, PageButtonsAtTheEndsAndInEmptyAndOnePageDocuments)
{
    struct Case {
        int pages;
        int index;
        bool previous, next;
        const char* count;
    };
    // Previous needs an index above 0, and next needs a page after the current one: in three
    // pages, index 2 has only previous and index 1 has both. The field shows index + 1 even in the
    // empty document, so it reads "1" beside "of 0".
    for (const Case& c : {Case{0, 0, false, false, "of 0"}, Case{1, 0, false, false, "of 1"},
                          Case{3, 0, false, true, "of 3"}, Case{3, 2, true, false, "of 3"},
                          Case{3, 1, true, true, "of 3"}}) {
        auto state = stateWith(c.pages);
        // Set before the bar exists, so these cases check what the bar reads while it is being
        // built; the last lines of the test check that it follows later changes.
        state->setPageIndex(c.index);
        StatusBar bar(*state);
        EXPECT_EQ(bar.previousButton()->isEnabled(), c.previous) << c.pages << "/" << c.index;
        EXPECT_EQ(bar.nextButton()->isEnabled(), c.next) << c.pages << "/" << c.index;
        EXPECT_EQ(bar.pageCountButton()->text(), c.count);
        EXPECT_EQ(bar.pageField()->text(), QString::number(c.index + 1));
    }
    auto state = stateWith(3);
    const PartsInstalled parts;
    StatusBar bar(*state);
    bar.pageCountButton()->click();
    EXPECT_EQ(state->mode(), DocMode::pages);
    // The field follows the page shown, and keeps what was typed until it changes.
    bar.pageField()->setText("25");
    state->setPageIndex(2);
    EXPECT_EQ(bar.pageField()->text(), "3");
}

TEST(SearchBar, SteppingWrapsBothWaysAndEndEmptiesTheSearch)
{
    auto state = stateWith(3); // "Page 1", "Page 2", "Page 3"
    SearchBar bar(*state);
    EXPECT_FALSE(bar.isVisibleTo(nullptr));
    state->setQuery("Page");
    state->search();
    // The search runs in the background. Waiting for the third result and for the end of the
    // search keeps the total in "1 of 3" from changing under the checks.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state->results().size() == 3 && !state->isSearching(); }, 5000));
    EXPECT_EQ(bar.positionText(), "1 of 3");
    // Starting from the first result, one step back has to land on the last, and one step forward
    // from there on the first again.
    bar.previousButton()->click();
    EXPECT_EQ(bar.positionText(), "3 of 3");
    bar.nextButton()->click();
    EXPECT_EQ(bar.positionText(), "1 of 3");
    bar.nextButton()->click();
    EXPECT_EQ(bar.positionText(), "2 of 3");
    bar.endButton()->click();
    // The results may empty a little after the click, hence the wait before the query and the bar
    // are checked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return state->results().isEmpty(); }, 5000));
    EXPECT_TRUE(state->query().isEmpty());
    EXPECT_TRUE(bar.isHidden());
}

// Gives each test a settings file of its own, named after the test, so that a row stored by one
// cannot shape the row of another. The rows refer to `m_settings`; they are locals of the test
// body and go before the fixture does.
class ToolRowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString dir = test::homeDir() + "/toolrow-" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
        QDir().mkpath(dir);
        m_settings = std::make_unique<Settings>(dir + "/settings.json");
    }
    std::unique_ptr<Settings> m_settings;
};

TEST_F(ToolRowTest, ChipsLoseTheirTitlesThenMoveToMoreInRowOrder)
{
    auto state = stateWith(1);
    ToolRow row(*state, *m_settings);
    row.show();
    EXPECT_EQ(row.items(), ToolRowConfig::defaultRow());
    EXPECT_EQ(row.moreTools(),
              QList<Mark>({Mark::line, Mark::link, Mark::redact, Mark::field, Mark::crop,
                           Mark::measure, Mark::eraser, Mark::whiteout}));
    row.resize(1600, 46);
    QCoreApplication::processEvents();
    EXPECT_TRUE(row.showsTitles());
    EXPECT_TRUE(row.overflow().isEmpty());

    // Titles all go at once before any chip goes.
    int untitled = 0;
    // Looks for the first width at which the titles are gone while every chip still fits. If chips
    // overflowed before or together with the loss of titles, no such width would turn up,
    // `untitled` would stay 0 and the assertion below would stop the test.
    for (int width = 1600; width > 200; width -= 10) {
        row.resize(width, 46);
        if (!row.showsTitles() && row.overflow().isEmpty()) {
            untitled = width;
            break;
        }
    }
    ASSERT_GT(untitled, 0);
    for (ToolChip* chip : row.chips())
        EXPECT_FALSE(chip->showsTitle());

    // Narrower still: the last chips of the row move into More, in their order, before its
    // own tools.
    for (int width = untitled; width > 200 && row.overflow().size() < 3; width -= 10)
        row.resize(width, 46);
    const QStringList overflow = row.overflow();
    ASSERT_GE(overflow.size(), 3);
    // The "|" entries are dividers and do not overflow as chips, so they are dropped before
    // comparing. What overflowed must be the tail of the remaining ids: with 3 gone, the last 3 in
    // their row order.
    QStringList expected;
    for (const QString& id : ToolRowConfig::defaultRow())
        if (id != "|")
            expected << id;
    EXPECT_EQ(overflow, expected.mid(expected.size() - overflow.size()));
    QMenu* more = row.buildMoreMenu();
    const QStringList texts = menuTexts(more);
    // The ids are dereferenced as marks without a check, which holds as long as the chips at the
    // end of the default row are plain tools.
    for (int i = 0; i < overflow.size(); ++i)
        EXPECT_EQ(texts[i], label(*markFromRaw(overflow[i])));
    EXPECT_EQ(texts[overflow.size()], label(Mark::line));
    EXPECT_EQ(texts.last(), "Customize Toolbar…");
    delete more;
}

// A row made before its window is laid out is fitted to the width it is shown at, and chips
// that come back when it widens leave the keyboard focus where it was.
TEST_F(ToolRowTest, ARowIsFittedWhenShownAndWideningKeepsTheFocus)
{
    auto state = stateWith(1);
    QWidget window;
    auto* row = new ToolRow(*state, *m_settings, &window);
    // The window has no layout, so the row gets its size by hand here and again when the window
    // widens.
    row->setGeometry(0, 0, 420, 46);
    window.resize(420, 46);
    window.show();
    // A widget has the keyboard focus only in the active window, so without this the assertion on
    // `hasFocus()` could fail before the row is tested.
    QApplication::setActiveWindow(&window);
    ASSERT_FALSE(row->overflow().isEmpty());
    ASSERT_FALSE(row->chips().isEmpty());
    ToolChip* focused = row->chips().first();
    focused->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(focused->hasFocus());

    window.resize(1800, 46);
    row->setGeometry(0, 0, 1800, 46);
    EXPECT_TRUE(row->overflow().isEmpty());
    // The same chip object has to survive the widening. Rebuilding the row would destroy it and
    // take the focus with it.
    EXPECT_TRUE(focused->hasFocus());
}

TEST_F(ToolRowTest, ChoosingToolsAndTheMoreLabel)
{
    // Stored before the row is made, since the row reads it then. Five entries give four chips:
    // select at 0, highlight at 1 and 3, and the compress tool at 2.
    m_settings->setValue("toolRow", QString("select,highlight,q:compress-pdf,nonsense,highlight"));
    auto state = stateWith(1);
    ToolRow row(*state, *m_settings);
    row.resize(1400, 46);
    row.show();
    const QList<ToolChip*> chips = row.chips();
    ASSERT_EQ(chips.size(), 4); // "nonsense" takes no room; highlight shows twice
    EXPECT_EQ(chips[2]->toolTip(), "Compress: Make this PDF smaller");

    // Closed first, so that finding it open shows that choosing a tool opens it.
    state->setShowInspector(false);
    row.chooseTool(Mark::highlight);
    EXPECT_EQ(state->mark(), Mark::highlight);
    EXPECT_TRUE(chips[1]->isOn());
    EXPECT_TRUE(chips[3]->isOn());
    EXPECT_TRUE(state->showInspector());
    row.chooseTool(Mark::highlight); // again: back to Select, the panel still opens
    EXPECT_EQ(state->mark(), Mark::select);

    // Measure has no chip in this row, so the More button carries its name while it is active.
    // Select has a chip, and the button goes back to "More".
    row.chooseTool(Mark::measure);
    EXPECT_EQ(row.moreButton()->text(), "Measure");
    row.chooseTool(Mark::select);
    EXPECT_EQ(row.moreButton()->text(), "More");

    // Sign without a picture asks for a signature and still becomes the tool.
    row.chooseTool(Mark::sign);
    EXPECT_TRUE(state->wantsSignature());
    EXPECT_EQ(state->mark(), Mark::sign);
}

TEST(PageBadge, ShowsWhileScrollingAndNeverForOnePage)
{
    auto one = stateWith(1);
    PageBadge lonely(*one);
    one->setScrolledAt(QDateTime::currentDateTime());
    EXPECT_FALSE(lonely.isVisibleTo(nullptr));

    auto state = stateWith(12);
    state->setPageIndex(2);
    PageBadge badge(*state);
    // A scroll from before the badge could see it does not show it.
    state->setScrolledAt(QDateTime::currentDateTime().addSecs(-2));
    EXPECT_FALSE(badge.shown());
    // Each scroll has to keep the badge up for the 400 ms until the next check, and the four
    // together last 1.6 s, so a later scroll must extend its time.
    for (int i = 0; i < 4; ++i) {
        state->setScrolledAt(QDateTime::currentDateTime());
        QTest::qWait(400);
        EXPECT_TRUE(badge.shown()) << i;
    }
    EXPECT_EQ(badge.text(), "3 / 12");
    state->setPageIndex(3);
    EXPECT_EQ(badge.text(), "4 / 12");
    // With no further scrolling the badge goes by itself. A change of page alters its text but is
    // no scroll.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !badge.shown(); }, 2000));
    // The badge lies over the page, and clicks on it have to reach what is beneath.
    EXPECT_TRUE(badge.testAttribute(Qt::WA_TransparentForMouseEvents));
}
