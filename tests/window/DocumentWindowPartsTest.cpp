// The document window's pieces that work apart from the window: the layout rules by mode and
// width, the heads-up timer, the toast's time on screen, the sheets by flag, the remembered
// positions and the open hints.

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"
#include "window/CanvasArea.h"
#include "window/DocumentLayout.h"
#include "window/DocumentSheets.h"
#include "window/HeadsUp.h"
#include "window/OpenHelpers.h"
#include "window/PositionStore.h"
#include "window/SoftButton.h"
#include "window/Toast.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

// Goes through real PDF bytes, so the state sees the document as it would after opening a file.
// The state shares ownership of the file, and nothing else has to be kept alive.
std::unique_ptr<DocState> stateOf(const PdfBuilder& builder)
{
    return std::make_unique<DocState>(
        std::make_shared<PDFFile>(pdf::Document::openData(builder.build())));
}

// For tests in which the content of the document plays no part.
std::unique_ptr<DocState> plainState(int pages = 2)
{
    return stateOf(PdfBuilder().addNumberedPages(pages));
}

} // namespace

TEST(DocumentLayout, ColumnsFollowModeWidthAndPanels)
{
    using Main = DocumentLayout::Main;
    using Right = DocumentLayout::RightPanel;
    // The three flags are what the user has switched on, and `expected` is what the layout makes
    // of them at that mode and width: the main area, whether the sidebar shows, and what fills the
    // right side.
    struct Case {
        const char* what;
        DocMode mode;
        int width;
        bool sidebar, inspector, ai;
        DocumentLayout expected;
    };
    // Narrow means below 1140. At 1140 with sidebar and inspector wanted both show; at 1139 the
    // sidebar gives way. The inspector alone pushes it out: with just the AI panel, or with
    // nothing on the right, a narrow window keeps its sidebar. The AI panel takes the right side
    // when the inspector is wanted as well, and the pages and tools modes disregard all three
    // flags.
    const Case cases[] = {
        {"wide, all wanted: AI wins",
         DocMode::document,
         1400,
         true,
         true,
         true,
         {Main::document, true, Right::ai}},
        {"wide, inspector",
         DocMode::document,
         1400,
         true,
         true,
         false,
         {Main::document, true, Right::inspector}},
        {"exactly 1140 is not narrow",
         DocMode::document,
         1140,
         true,
         true,
         false,
         {Main::document, true, Right::inspector}},
        {"1139 is narrow: the inspector takes the sidebar's room",
         DocMode::document,
         1139,
         true,
         true,
         false,
         {Main::document, false, Right::inspector}},
        {"the shell's minimum 1120 is narrow",
         DocMode::document,
         1120,
         true,
         true,
         false,
         {Main::document, false, Right::inspector}},
        {"narrow without the inspector keeps the sidebar",
         DocMode::document,
         1120,
         true,
         false,
         false,
         {Main::document, true, Right::none}},
        {"narrow with only the AI panel keeps the sidebar",
         DocMode::document,
         1120,
         true,
         false,
         true,
         {Main::document, true, Right::ai}},
        {"sidebar off",
         DocMode::document,
         1400,
         false,
         false,
         false,
         {Main::document, false, Right::none}},
        {"pages mode shows the grid alone",
         DocMode::pages,
         1400,
         true,
         true,
         true,
         {Main::pages, false, Right::none}},
        {"tools mode shows the tools page alone",
         DocMode::tools,
         1400,
         true,
         true,
         true,
         {Main::tools, false, Right::none}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentLayout::compute(c.mode, c.width, c.sidebar, c.inspector, c.ai),
                  c.expected)
            << c.what;
}

TEST(DocumentLayout, TheInspectorShowsForDrawingToolsAndForSelectionsOnly)
{
    auto state = plainState();
    // The flag is on from the start, so the first three answers depend on the tool alone. The last
    // one has a drawing tool and the flag off: both conditions have to hold.
    ASSERT_TRUE(state->showInspector());
    EXPECT_FALSE(DocumentLayout::inspectorVisible(*state)); // select, nothing selected
    state->setMark(Mark::highlight);
    EXPECT_TRUE(DocumentLayout::inspectorVisible(*state));
    state->setMark(Mark::hand);
    EXPECT_FALSE(DocumentLayout::inspectorVisible(*state));
    state->setMark(Mark::ink);
    state->setShowInspector(false);
    EXPECT_FALSE(DocumentLayout::inspectorVisible(*state));
}

// Each text lives 400 ms. The second arrives at 200, so it is due to go at 600. The check at 500
// lies after the first text's end at 400, and a count not restarted by the new text would already
// have cleared it.
TEST(HeadsUp, AReplacedTextKeepsItsOwnFullTime)
{
    auto state = plainState();
    HeadsUp hud(*state, nullptr, 400);
    state->setHud(QStringLiteral("first"));
    QTest::qWait(200);
    state->setHud(QStringLiteral("second"));
    QElapsedTimer since;
    since.start();
    // The first text's time ends here; it must not clear the second.
    QTest::qWait(300);
    EXPECT_EQ(state->hud(), QStringLiteral("second"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !state->hud(); }, 2000));
    // Measured from the second text, so a clear caused by the first count, about 200 ms in, would
    // fail here too.
    EXPECT_GE(since.elapsed(), 350); // Qt's timers may fire a little early
    EXPECT_FALSE(hud.isVisibleTo(nullptr));
}

// The same text is used twice on purpose: a late timer that only compared texts would take the
// second "a" for its own. The first count would end at 200 ms. The second "a" comes at 50 and is
// checked at 230, when it still has about 20 ms left.
TEST(HeadsUp, ATextClearedBeforeItsTimeIsNotClearedAgainLater)
{
    auto state = plainState();
    HeadsUp hud(*state, nullptr, 200);
    state->setHud(QStringLiteral("a"));
    state->setHud(std::nullopt);
    QTest::qWait(50);
    state->setHud(QStringLiteral("a"));
    QTest::qWait(180); // the first count would have ended now
    EXPECT_EQ(state->hud(), QStringLiteral("a"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !state->hud(); }, 2000));
}

TEST(CanvasArea, TheToastOffersUndoOnlyWithItsOwnMessageAndCountsFromItsFirstAppearance)
{
    auto state = plainState();
    CanvasArea area(*state, new QWidget);
    area.resize(900, 600);
    area.show();
    Toast* toast = area.toast();

    int undone = 0;
    // The message and its undo are set one after the other and are tied together by the text: the
    // toast offers Undo while the stored undo's message equals the one on display.
    state->setEditMessage(QStringLiteral("Deleted."));
    state->setToastUndo(DocState::ToastUndo{QStringLiteral("Deleted."), [&] {
                                                ++undone;
                                                state->setEditMessage(QStringLiteral("Undone."));
                                            }});
    ASSERT_TRUE(toast->isVisible());
    EXPECT_TRUE(toast->hasUndo());
    const int firstRemaining = toast->remainingMs();
    // The full time is 7 s; the margin allows for a slow machine.
    EXPECT_GT(firstRemaining, 6000);

    // A new message reuses the toast: no Undo for it, and the count goes on.
    QTest::qWait(300);
    // The stored undo still belongs to "Deleted.", so the button goes although the undo itself is
    // kept. At least 200 of the 300 ms waited must be missing from the time left, which a
    // restarted count would not show.
    state->setEditMessage(QStringLiteral("Something else."));
    EXPECT_EQ(toast->text(), "Something else.");
    EXPECT_FALSE(toast->hasUndo());
    EXPECT_LT(toast->remainingMs(), firstRemaining - 200);

    // Close keeps toastUndo; Undo clears the message first, so the undo's own message stays.
    toast->closeButton()->click();
    EXPECT_FALSE(state->editMessage());
    EXPECT_FALSE(toast->isVisible());
    EXPECT_TRUE(state->toastUndo());
    // Showing the old text again brings the button back, which proves that closing the toast left
    // the undo usable.
    state->setEditMessage(QStringLiteral("Deleted."));
    ASSERT_TRUE(toast->hasUndo());
    // The click empties the message, then runs the closure, which sets "Undone.". Emptying it
    // afterwards would wipe out that text. The undo is used up: it ran once and is gone from the
    // state.
    toast->undoButton()->click();
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(state->editMessage(), QStringLiteral("Undone."));
    EXPECT_FALSE(state->toastUndo());
}

TEST(CanvasArea, TheToastClosesItselfAfterItsTime)
{
    auto state = plainState();
    CanvasArea area(*state, nullptr);
    area.show();
    // A short-lived toast of the same kind stands in for the 7 s one.
    Toast toast(&area, 300);
    // The callback stands for what the toast does when its time is up. Setting the message also
    // puts up the area's own toast, but that one lasts 7 s and cannot be what clears the message
    // within the 1 s allowed below.
    toast.present("a", {}, [&] { state->setEditMessage(std::nullopt); });
    state->setEditMessage(QStringLiteral("a"));
    QTest::qWait(150);
    // Presented again at 150 ms while still on screen, so the new text continues the running count
    // of 300 ms.
    toast.present("b", {}, [&] { state->setEditMessage(std::nullopt); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !state->editMessage(); }, 1000));
    EXPECT_EQ(Toast::defaultDurationMs, 7000);
}

TEST(CanvasArea, TheHeadsUpSitsBelowAShownToast)
{
    auto state = plainState();
    CanvasArea area(*state, nullptr);
    area.resize(900, 600);
    area.show();
    state->setHud(QStringLiteral("Saved"));
    // Alone, the text sits 14 pixels from the top. A toast moves it down to 70, although the text
    // was there first, and once the message goes it returns without being set again.
    EXPECT_EQ(area.headsUp()->y(), 14);
    state->setEditMessage(QStringLiteral("A message"));
    EXPECT_EQ(area.headsUp()->y(), 70);
    state->setEditMessage(std::nullopt);
    EXPECT_EQ(area.headsUp()->y(), 14);
}

namespace {

// A sheet that records how it was made and can be finished from the test.
struct SheetLog {
    // Counts the calls of the factory, which tells a newly made sheet from one that is shown
    // again.
    int made = 0;
    QString name;
    // A `QPointer` turns null when the dialog is deleted, so the test can ask about a sheet that
    // the presenter may already have destroyed.
    QPointer<QDialog> last;
};

} // namespace

TEST(DocumentSheets, AFlagOpensItsSheetWhichClearsItOnClosingAndAFlagWithoutOneDoesNothing)
{
    auto state = plainState();
    QWidget window;
    window.show();
    SheetLog log;
    // The factory is kept in a process-wide table and refers to the local `log`, so it has to be
    // uninstalled before the test ends. The presenter supplies the window as parent and the title
    // from its getter as the name.
    DocumentSheets::install("showInfo", [&](DocState&, const QString& name, QWidget* parent) {
        ++log.made;
        log.name = name;
        log.last = new QDialog(parent);
        return log.last.data();
    });
    SheetPresenter presenter(*state, &window, [] { return QStringLiteral("Report"); });

    // The sheet opens within this call; no event loop runs before the checks.
    state->setShowInfo(true);
    ASSERT_EQ(log.made, 1);
    EXPECT_EQ(log.name, "Report");
    ASSERT_TRUE(log.last && log.last->isVisible());
    EXPECT_TRUE(log.last->isModal()); // open(): modal to its window
    // Closing the sheet from its own side has to reset the flag, or setting it again would be no
    // change and would not open the sheet a second time.
    log.last->reject();
    EXPECT_FALSE(state->showInfo());

    // Clearing the flag elsewhere closes the sheet.
    state->setShowInfo(true);
    ASSERT_EQ(log.made, 2);
    state->setShowInfo(false);
    QCoreApplication::processEvents();
    // The sheet may be hidden or already deleted; both count as closed.
    EXPECT_TRUE(!log.last || !log.last->isVisible());

    // No sheet installed: the flag stays set and nothing opens.
    ASSERT_FALSE(DocumentSheets::has("showPageSize"));
    state->setShowPageSize(true);
    EXPECT_TRUE(state->showPageSize());
    EXPECT_EQ(presenter.sheet("showPageSize"), nullptr);
    DocumentSheets::uninstall("showInfo");

    // Pins the table of flags. Whoever adds a flag has to change the count here, and the last name
    // if it goes at the end.
    EXPECT_EQ(DocumentSheets::flags().size(), 20);
    EXPECT_EQ(DocumentSheets::flags().last().name, "wantsSignature");
}

TEST(DocumentSheets, FinishedSignaturesAndStampsBecomeTheNextPicture)
{
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    struct Case {
        void (*done)(DocState&, const QImage&);
        Mark mark;
        bool opensInspector;
    };
    // The three functions share one signature, so a table can run them. A stamp is stored in the
    // same place as a signature, and the mark tells how the picture will be used. The inspector
    // starts closed, and only the company stamp is required to open it.
    for (const Case& c : {Case{&DocumentSheets::signatureDone, Mark::sign, false},
                          Case{&DocumentSheets::stampDone, Mark::stamp, false},
                          Case{&DocumentSheets::companyStampDone, Mark::stamp, true}}) {
        auto state = plainState();
        state->setShowInspector(false);
        c.done(*state, picture);
        EXPECT_EQ(state->signature(), picture);
        EXPECT_EQ(state->mark(), c.mark);
        if (c.opensInspector) {
            EXPECT_TRUE(state->showInspector());
        }
    }
}

// Gives each test a fresh directory named after it. The settings live there, and so do the PDFs
// that the hint test writes.
class PositionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = test::homeDir() + "/positions-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        QDir().mkpath(m_dir);
        m_settings = std::make_unique<Settings>(m_dir + "/settings.json");
    }
    QString m_dir;
    std::unique_ptr<Settings> m_settings;
};

TEST_F(PositionsTest, StoredPositionsReadBackAndOnlyTheMostRecentFilesAreKept)
{
    PositionStore store(*m_settings);
    store.write("/docs/a.pdf", 5, 1.5);
    store.write("/docs/b.pdf", 0, 1.0);
    // A second object on the same file reads what was really written, not what the first one holds
    // in memory.
    Settings reread(m_dir + "/settings.json");
    const auto a = PositionStore(reread).read("/docs/a.pdf");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->page, 5);
    EXPECT_DOUBLE_EQ(a->zoom, 1.5);
    // JSON does not tell 1.0 from 1, so the number may come back as an integer and still has to be
    // accepted as a zoom.
    EXPECT_EQ(PositionStore(reread).read("/docs/b.pdf")->zoom, 1.0); // a whole zoom reads back

    // Together with a.pdf and b.pdf this makes capacity + 7 files, so the seven oldest go: those
    // two and numbers 0 to 4. Number 5 is then the oldest one kept.
    for (int i = 0; i < PositionStore::capacity + 5; ++i)
        store.write(QString("/many/%1.pdf").arg(i), i, 1.0);
    EXPECT_FALSE(store.read("/docs/a.pdf"));
    EXPECT_FALSE(store.read("/many/4.pdf"));
    EXPECT_TRUE(store.read("/many/5.pdf"));
    EXPECT_EQ(m_settings->stringList(PositionStore::orderKey).size(), PositionStore::capacity);
    // Writing again moves a file to the front, so it is not the next to go.
    store.write("/many/5.pdf", 1, 1.0);
    store.write("/one-more.pdf", 0, 1.0);
    EXPECT_TRUE(store.read("/many/5.pdf"));
    EXPECT_FALSE(store.read("/many/6.pdf"));
}

TEST_F(PositionsTest, MalformedPositionsAreSkipped)
{
    PositionStore store(*m_settings);
    // The test writes under the store's own key, past `write()`, to plant values that `write()`
    // would not produce.
    const QString key = PositionStore::key("/x.pdf");
    struct Case {
        QVariant stored;
        bool reads;
        bool hasPage;
    };
    // A position is a list of exactly two numbers, page and zoom. A missing or extra entry, a
    // number held as a string, or a string in place of the list makes the whole entry unreadable.
    // A page too large for an index is milder: the zoom is kept and the page left out.
    const Case cases[] = {
        {QVariantList{2.0, 1.0}, true, true},
        {QVariantList{2.0}, false, false},
        {QVariantList{2.0, 1.0, 3.0}, false, false},
        {QVariantList{"2", 1.0}, false, false},
        {QString("2,1"), false, false},
        {QVariantList{1e300, 1.0}, true, false}, // no whole page index: only the zoom is used
    };
    for (const Case& c : cases) {
        m_settings->setValue(key, c.stored);
        const auto read = store.read("/x.pdf");
        EXPECT_EQ(read.has_value(), c.reads) << c.stored.toString().toStdString();
        if (read) {
            EXPECT_EQ(read->page.has_value(), c.hasPage);
        }
    }
    // An empty path, as an unsaved document has, finds no position.
    EXPECT_FALSE(store.read(""));
}

TEST_F(PositionsTest, OneHintAtMostLockedBeforeFormBeforeScan)
{
    fixtures::PageSpec form;
    form.annotations = {fixtures::Annotation::textField({100, 600, 300, 624}, "name")};
    fixtures::PageSpec blank;
    // Spaces alone are no text, but without an image the page is blank and not scanned. The
    // scanned page is the reverse: no text, and one image covering the whole 612 by 792 points.
    blank.texts = {{72, 720, "   "}};
    fixtures::PageSpec scanned;
    fixtures::Image sheet;
    sheet.rect = {0, 0, 612, 792};
    scanned.images = {sheet};
    const QString locked = m_dir + "/locked.pdf";
    PdfBuilder().addPage(form).writeTo(locked);
    // Taking away the write permission is what makes the file count as locked.
    QFile::setPermissions(locked, QFileDevice::ReadOwner);
    const QString writable = m_dir + "/writable.pdf";
    PdfBuilder().addNumberedPages(1).writeTo(writable);

    struct Case {
        const char* what;
        PdfBuilder pdf;
        QString path;
        std::optional<QString> hint;
    };
    const Case cases[] = {
        {"read-only form: only the locked hint", PdfBuilder().addPage(form), locked,
         OpenHelpers::lockedHint()},
        {"form, never saved", PdfBuilder().addPage(form), {}, OpenHelpers::formHint()},
        {"form with empty text never shows the scan hint", PdfBuilder().addPage(form), writable,
         OpenHelpers::formHint()},
        {"scanned first page", PdfBuilder().addPage(scanned).addNumberedPages(1), writable,
         OpenHelpers::scanHint()},
        {"blank first page: no scan", PdfBuilder().addPage(blank).addNumberedPages(1), writable,
         std::nullopt},
        {"text", PdfBuilder().addNumberedPages(1), writable, std::nullopt},
    };
    // The superuser may write any file, so a locked file is one only for other users.
    const bool canLock = !QFileInfo(locked).isWritable();
    // The state is built from the case's own bytes; the path tells `hintFor()` only whether the
    // file can be written. That is why a form can be paired with writable.pdf, which holds plain
    // text. Order decides when several would fit: the read-only form gets the locked hint alone.
    // The scan hint looks at the first page, since a second page with text does not prevent it.
    for (const Case& c : cases) {
        if (c.path == locked && !canLock)
            continue;
        auto state = stateOf(c.pdf);
        EXPECT_EQ(OpenHelpers::hintFor(*state, c.path), c.hint) << c.what;
    }
    // No pages, no scan hint.
    DocState empty(std::make_shared<PDFFile>(pdf::Document::create()));
    EXPECT_FALSE(OpenHelpers::hintFor(empty, {}));
}

TEST_F(PositionsTest, TheSidebarComesBackAsLastLeftAndAShownMessageKeepsTheHintAway)
{
    // Stored before `start()`, which applies both values to the state before it returns.
    m_settings->setValue("sidebarShown", false);
    m_settings->setValue("sidebarTab", QString("notes"));
    fixtures::PageSpec blank;
    auto state = stateOf(PdfBuilder().addPage(blank));
    OpenHelpers helpers(*state, {}, *m_settings, [] { return nullptr; });
    helpers.start();
    EXPECT_FALSE(state->showSidebar());
    EXPECT_EQ(state->sidebar(), SidebarTab::notes);
    // Set after `start()` but before its work has finished, so the message is already on show at
    // the moment a hint would be put up.
    state->setEditMessage(QStringLiteral("Busy"));
    QSignalSpy finished(&helpers, &OpenHelpers::finished);
    // `finished` comes later from the event loop, which is why a spy attached after `start()`
    // still catches it.
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_EQ(state->editMessage(), QStringLiteral("Busy"));

    // Changes are remembered for the next window.
    state->setShowSidebar(true);
    state->setSidebar(SidebarTab::outline);
    // The helpers write a change to the settings as it happens, with no closing step, and store
    // the tab by name.
    EXPECT_EQ(m_settings->value("sidebarShown"), QVariant(true));
    EXPECT_EQ(m_settings->value("sidebarTab"), QVariant(QString("outline")));
}
