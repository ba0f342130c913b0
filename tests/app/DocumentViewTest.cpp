// The document window as a person meets it: its titles, its columns as panels come and go and
// the window narrows, where a reopened file comes back, and what waited for it at launch.

#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "app/PDFAppDelegate.h"
#include "app/PDFCommands.h"
#include "app/PendingRequests.h"
#include "app/ShellServices.h"
#include "canvas/PageView.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "fixtures/PdfBuilder.h"
#include "platform/RecentDocuments.h"
#include "platform/Settings.h"
#include "sidebar/DocSidebar.h"
#include "signatures/CertificateSignSheet.h"
#include "support/TestEnvironment.h"
#include "window/DocToolbar.h"
#include "window/DocumentSheets.h"
#include "window/OpenHelpers.h"
#include "window/PaletteOverlay.h"
#include "window/PositionStore.h"
#include "window/WindowParts.h"
#include "support/QtWaits.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

// Gives each test a directory, a settings file and a shell of its own, so that remembered
// positions and pending requests don't pass from one test to another. Window parts, document
// sheets and Settings::shared() belong to the whole process instead, and whatever a test puts
// there has to be taken out again.
class DocumentViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_dir = test::homeDir() + "/docview-" + name;
        QDir().mkpath(m_dir);
        m_settings = std::make_unique<Settings>(m_dir + "/settings.json");
        m_shell = std::make_unique<ShellServices>(*m_settings);
        // Closing an edited document is answered here, so no test has to deal with a question
        // about saving.
        m_shell->controller().setCloseDecider(
            [](OpenDocument&) { return DocumentController::CloseDecision::DontSave; });
    }
    void TearDown() override
    {
        // The shell is built on *m_settings and its windows may hold parts made by the installed
        // factories, so it goes before either of them.
        m_shell.reset();
        // Runs after every test, whether or not it installed these parts. The command palette and
        // the document sheets are not in the list; the tests that install them uninstall them
        // themselves.
        for (WindowPart part : {WindowPart::sidebar, WindowPart::inspector, WindowPart::aiPanel,
                                WindowPart::pagesView})
            WindowParts::uninstall(part);
    }

    QString makePDF(const QString& name, int pages)
    {
        const QString path = m_dir + "/" + name;
        PdfBuilder().addNumberedPages(pages).writeTo(path);
        // Canonical, because tests use the path as a key and compare it with stored ones.
        // canonicalFilePath() is empty for a file that doesn't exist, so the file has to be
        // written first.
        return QFileInfo(path).canonicalFilePath();
    }
    // Finds the view through the controller's list, taking its last document to be the one just
    // opened. A single round of events runs only what is already due; work that comes later, such
    // as the open helpers or pages from the worker, has to be waited for by the test.
    DocumentView* open(const QString& path)
    {
        m_shell->openDocument(path);
        DocumentView* view = m_shell->windows().viewOf(
            m_shell->controller().documents().isEmpty() ? nullptr
                                                        : m_shell->controller().documents().last());
        QCoreApplication::processEvents();
        return view;
    }
    static void waitForOpenHelpers(DocumentView* view)
    {
        // The helpers may be done already. A spy made after the signal was sent would never see it
        // and would wait out its three seconds, so the state is asked first.
        if (!view->openHelpers()->restored()) {
            QSignalSpy finished(view->openHelpers(), &OpenHelpers::finished);
            ASSERT_TRUE(finished.wait(3000));
        }
    }

    QString m_dir;
    std::unique_ptr<Settings> m_settings;
    // Declared after the settings it refers to, so that destruction in reverse order also ends the
    // shell first.
    std::unique_ptr<ShellServices> m_shell;
};

// A plain label used as a panel. Its text is its object name too, so a test can recognise it
// either way; the parent owns it.
QLabel* labelPart(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(text);
    return label;
}

} // namespace

TEST_F(DocumentViewTest, TitlesNameTheFileOrUntitledAndCountThePages)
{
    DocumentView* named = open(makePDF("Quarterly Report.pdf", 3));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->title(), "Quarterly Report");
    EXPECT_EQ(named->displayName(), "Quarterly Report");
    EXPECT_EQ(m_shell->windows().windowOf(named)->windowTitle(), "Quarterly Report — 3 pages");

    OpenDocument* blank = m_shell->newDocument();
    QCoreApplication::processEvents();
    DocumentView* untitled = m_shell->windows().viewOf(blank);
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->title(), "Untitled");
    EXPECT_EQ(untitled->displayName(), "Document"); // what its sheets and page grid call it
    EXPECT_EQ(untitled->subtitle(), "1 page");
    // Only a count of exactly one takes the singular; zero is plural like two.
    EXPECT_EQ(DocumentView::subtitleFor(2), "2 pages");
    EXPECT_EQ(DocumentView::subtitleFor(0), "0 pages");

    // Deleting pages changes the count in the title bar.
    DocState* state = named->state();
    state->deletePages({0, 1});
    // Three pages less two leave one, so the title turns to the singular, and the unsaved change
    // adds the dot.
    EXPECT_EQ(named->windowTitleText(), "Quarterly Report — 1 page •");
}

TEST_F(DocumentViewTest, TheAIPanelTakesTheInspectorsPlaceAndANarrowWindowHidesTheSidebar)
{
    WindowParts::install(WindowPart::sidebar, [](DocState&, const QString&, QWidget* p) {
        return labelPart("sidebar", p);
    });
    WindowParts::install(WindowPart::inspector, [](DocState&, const QString&, QWidget* p) {
        return labelPart("inspector", p);
    });
    WindowParts::install(WindowPart::aiPanel,
                         [](DocState&, const QString&, QWidget* p) { return labelPart("ai", p); });
    // This factory shows the name it is given: for a.pdf the view has to pass "a", without the
    // extension, which the pages mode check below reads back.
    WindowParts::install(WindowPart::pagesView, [](DocState&, const QString& name, QWidget* p) {
        return labelPart("pages of " + name, p);
    });
    DocumentView* view = open(makePDF("a.pdf", 2));
    ASSERT_TRUE(view);
    DocumentWindow* window = m_shell->windows().windowOf(view);
    window->resize(1400, 860);
    QCoreApplication::processEvents();
    DocState* state = view->state();
    // Tells which panel stands in the right column at the moment of the call. findChild() looks at
    // descendants only, so rightPanelView() has to be a container around the part and not the part
    // itself.
    const auto right = [&] {
        QWidget* panel = view->rightPanelView();
        QLabel* label = panel ? panel->findChild<QLabel*>() : nullptr;
        return label ? label->text() : QString("none");
    };

    ASSERT_TRUE(view->sidebarView());
    EXPECT_EQ(view->sidebarView()->findChild<QLabel*>()->width(), DocumentLayout::sidebarWidth);
    EXPECT_EQ(right(), "none"); // Select with nothing selected
    // From here on no events are processed between a change of state and its check, so the view
    // has to rearrange its columns within the setter's call.
    state->setMark(Mark::highlight);
    EXPECT_EQ(right(), "inspector");
    state->setShowAI(true);
    EXPECT_EQ(right(), "ai");
    // The highlight tool is still chosen, so closing the AI panel brings the inspector back rather
    // than leaving the column empty.
    state->setShowAI(false);
    EXPECT_EQ(right(), "inspector");

    // Narrow: the inspector takes the sidebar's room, and showSidebar stays set.
    window->resize(1120, 860);
    QCoreApplication::processEvents();
    // Makes sure that 1120 really counts as narrow; otherwise the checks that follow would say
    // nothing about the narrow layout.
    ASSERT_LT(view->width(), DocumentLayout::narrowBelow);
    EXPECT_FALSE(view->sidebarView());
    EXPECT_TRUE(state->showSidebar());
    // Select with nothing selected closes the inspector. The window is as narrow as before, but
    // the sidebar has its room again.
    state->setMark(Mark::select);
    EXPECT_TRUE(view->sidebarView());

    // Pages mode: the grid alone, named after the file.
    state->setMode(DocState::Mode::pages);
    ASSERT_TRUE(view->mainView());
    EXPECT_EQ(view->mainView()->objectName(), "pages of a");
    // isVisibleTo() asks whether the column would show if the view did, so the answer doesn't
    // depend on the window being on screen.
    EXPECT_FALSE(view->documentColumn()->isVisibleTo(view));
    EXPECT_FALSE(view->sidebarView());
    state->setMode(DocState::Mode::document);
    EXPECT_TRUE(view->documentColumn()->isVisibleTo(view));
    EXPECT_TRUE(view->sidebarView());
}

TEST_F(DocumentViewTest, AReopenedFileComesBackAtItsPageAndZoom)
{
    const QString path = makePDF("long.pdf", 10);
    DocumentView* view = open(path);
    ASSERT_TRUE(view);
    // The helpers restore a position when they run. They have to be finished before the test moves
    // to page 5, or they could move the view again afterwards.
    waitForOpenHelpers(view);
    view->state()->goToPage(5);
    view->pageView()->setScaleFactor(1.5);
    QCoreApplication::processEvents();
    ASSERT_EQ(view->state()->pageIndex(), 5);
    ASSERT_TRUE(m_shell->closeView(view));

    view = open(path);
    ASSERT_TRUE(view);
    // The view fits the page by itself as it opens; that must not replace the remembered place.
    QCoreApplication::processEvents();
    // Read before the helpers are waited for: at this point the view may have fitted the page, yet
    // the stored record must still say page 5 at 1.5.
    const auto stored = PositionStore(*m_settings).read(path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->page, 5);
    EXPECT_DOUBLE_EQ(stored->zoom, 1.5);

    waitForOpenHelpers(view);
    QCoreApplication::processEvents();
    // Indexes count from zero, so this is the sixth of the ten pages. The stored record was
    // checked above; now the view itself has to have gone there.
    EXPECT_EQ(view->state()->pageIndex(), 5);
    EXPECT_NEAR(view->pageView()->scaleFactor(), 1.5, 1e-9);
    // The state keeps a zoom of its own, which has to follow the page view's.
    EXPECT_NEAR(view->state()->zoom(), 1.5, 1e-9);
}

// The recent lists are written behind the first page; they must still be written.
// A long file opens on its first page alone; its other pages come from a worker: the title counts
// them, the view lays them out, and a remembered page past the first is gone back to.
TEST_F(DocumentViewTest, ALongFilesOtherPagesComeAfterItsFirst)
{
    // The real sidebar rather than a label, because the thumbnail list is looked up in it below.
    // TearDown uninstalls it.
    DocSidebar::install();
    const QString path = makePDF("long.pdf", 120);
    // Written before the file is opened, as if an earlier session had ended on index 100. That
    // page doesn't exist in the view until the worker's pages have arrived.
    PositionStore(*m_settings).write(path, 100, 1.0);
    DocumentView* view = open(path);
    ASSERT_TRUE(view);
    // Whatever acts on the pages counts them all at once; the window shows them as they come.
    EXPECT_EQ(view->state()->pageCount(), 120);
    // The view's count trails the state's, so it is polled, while the state's was checked at once.
    QTRY_COMPARE(view->pageView()->pageCount(), 120);
    QTRY_COMPARE(m_shell->windows().windowOf(view)->windowTitle(), "long — 120 pages");
    waitForOpenHelpers(view);
    QTRY_COMPARE(view->state()->pageIndex(), 100);
    EXPECT_EQ(view->pageView()->currentPageIndex(), 100);
    // The sidebar's thumbnails come to the remembered page once they are all laid out.
    auto* thumbnails = m_shell->windows().windowOf(view)->findChild<QAbstractScrollArea*>(
        QStringLiteral("thumbnailList"));
    ASSERT_TRUE(thumbnails);
    // Zero is the top of the list. Any greater value shows that it scrolled, without tying the
    // test to the height of a thumbnail.
    QTRY_VERIFY(thumbnails->verticalScrollBar()->value() > 0);
}

TEST_F(DocumentViewTest, AnOpenedFileJoinsTheRecentListsOnceItsPageIsShown)
{
    // This list is in the shared settings, not in the fixture's own, so entries from earlier tests
    // would still be there.
    Settings::shared().remove("recentPDFs");
    const QString path = makePDF("recent.pdf", 2);
    DocumentView* view = open(path);
    ASSERT_TRUE(view);
    QTRY_VERIFY_WITH_TIMEOUT(Settings::shared().stringList("recentPDFs").contains(path), 3000);
    // Files an earlier test opened may still join the list meanwhile: this one joins it once.
    EXPECT_EQ(Settings::shared().stringList("recentPDFs").count(path), 1);
    // Each poll makes a new RecentDocuments, so no older object's contents can answer for the
    // list.
    QTRY_VERIFY_WITH_TIMEOUT(RecentDocuments().urls().contains(QUrl::fromLocalFile(path)), 10000);
}

TEST_F(DocumentViewTest, ALaunchActionActsOnlyInItsOwnFilesWindowAndOnlyWhileFresh)
{
    const QString a = makePDF("a.pdf", 1);
    const QString b = makePDF("b.pdf", 1);
    PendingRequests& pending = m_shell->delegate().pendingRequests();
    pending.setAction("sign", a);

    DocumentView* other = open(b);
    ASSERT_TRUE(other);
    // Waits past the delay after which a pending action is carried out. Checked any earlier, an
    // unchanged mark would prove nothing.
    QTest::qWait(DocumentView::pendingActionDelayMs + 200);
    EXPECT_EQ(other->state()->mark(), Mark::select);
    EXPECT_TRUE(m_settings->contains("pendingAction")); // still waiting for a.pdf

    other->state()->setShowInspector(false);
    DocumentView* own = open(a);
    ASSERT_TRUE(own);
    // Switched off before the delay runs out, so that showInspector() being true below can only
    // come from the sign action.
    own->state()->setShowInspector(false);
    EXPECT_FALSE(m_settings->contains("pendingAction")); // taken before the wait
    EXPECT_TRUE(QTest::qWaitFor([&] { return own->state()->mark() == Mark::sign; }, 2000));
    EXPECT_TRUE(own->state()->showInspector());
    EXPECT_EQ(other->state()->mark(), Mark::select);

    // A request that waited too long is dropped, not carried out.
    qint64 now = 1'000'000;
    // The clock reads the variable by reference, so changing it ages the requests without any
    // waiting.
    pending.setClock([&] { return now; });
    pending.setAction("sign", a);
    pending.setTool("compress-pdf", a);
    // One millisecond past the limit, counted from the time at which both requests were set.
    now += PendingRequests::maxAgeMs + 1;
    const PendingRequests::Taken stale = pending.take(a);
    EXPECT_FALSE(stale.action);
    EXPECT_FALSE(stale.tool);
    // take() removes stale requests as well as returning nothing for them, so they can't come up
    // again at a later opening.
    EXPECT_FALSE(m_settings->contains("pendingAction"));
    EXPECT_FALSE(m_settings->contains("pendingTool"));
    // A fresh action and tool are both carried out, the tool after the action.
    pending.setAction("sign", a);
    pending.setTool("compress-pdf", a);
    const PendingRequests::Taken both = pending.take(a);
    EXPECT_EQ(both.action, QString("sign"));
    EXPECT_EQ(both.tool, QString("compress-pdf"));
}

TEST_F(DocumentViewTest, ACommandWhoseSheetIsNotThereStaysDisabledAndOpensOnceItIs)
{
    DocumentView* view = open(makePDF("a.pdf", 1));
    ASSERT_TRUE(view);
    // The same object is asked before and after the sheet is installed, so availability has to be
    // looked up at each call and not kept from construction.
    const PDFCommands commands;
    EXPECT_FALSE(commands.isAvailable(Command::documentInfo));
    EXPECT_FALSE(commands.isAvailable(Command::askAI));
    // Turns null by itself if the dialog is deleted, so the check below never touches a dead
    // sheet.
    QPointer<QDialog> sheet;
    DocumentSheets::install("showInfo", [&](DocState&, const QString&, QWidget* parent) {
        sheet = new QDialog(parent);
        return sheet.data();
    });
    EXPECT_TRUE(commands.isAvailable(Command::documentInfo));
    ASSERT_TRUE(PDFCommands::perform(Command::documentInfo, view->state()));
    ASSERT_TRUE(sheet && sheet->isVisible());
    // Closing the sheet has to clear the flag in the state too, or the state would go on claiming
    // that it is open.
    sheet->accept();
    EXPECT_FALSE(view->state()->showInfo());
    // The registry outlives the fixture; left installed, the factory would write to this test's
    // local pointer after it is gone.
    DocumentSheets::uninstall("showInfo");
}

TEST_F(DocumentViewTest, SignWithACertificateOpensTheCertificateSheetOnItsWindow)
{
    DocumentView* view = open(makePDF("Contract.pdf", 1));
    ASSERT_TRUE(view);
    // Registers the sheet under "showCertSign", the name it is uninstalled by below. The callback
    // does nothing because the sheet is only opened and cancelled here.
    CertificateSignSheet::install([](const QString&) {});
    EXPECT_TRUE(PDFCommands().isAvailable(Command::signWithCertificate));
    ASSERT_TRUE(PDFCommands::perform(Command::signWithCertificate, view->state()));
    auto* sheet = view->findChild<CertificateSignSheet*>();
    ASSERT_TRUE(sheet && sheet->isVisible());
    // Window modal blocks the sheet's own window and leaves other document windows usable.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->reject();
    EXPECT_FALSE(view->state()->showCertSign());
    DocumentSheets::uninstall("showCertSign");
}

TEST_F(DocumentViewTest, TheOwnWindowMenuComesWithASecondTabAndMovesTheTabOut)
{
    DocumentView* first = open(makePDF("a.pdf", 1));
    ASSERT_TRUE(first);
    QToolButton* own = first->toolbar()->button("ownWindow");
    EXPECT_FALSE(own->isVisibleTo(first));
    DocumentView* second = open(makePDF("b.pdf", 1));
    // The second file joins the first one's window as a tab, which is what makes the button
    // appear.
    ASSERT_EQ(m_shell->windows().windowOf(second), m_shell->windows().windowOf(first));
    // The window reports its tab count twice a second.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->state()->tabCount() == 2; }, 2000));
    EXPECT_TRUE(own->isVisibleTo(first));

    // Picked by position, so the entry has to stay first in the menu.
    second->toolbar()->windowMenu()->actions().first()->trigger(); // "Open in Separate Window"
    EXPECT_NE(m_shell->windows().windowOf(second), m_shell->windows().windowOf(first));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->state()->tabCount() == 1; }, 2000));
    EXPECT_FALSE(own->isVisibleTo(first));
}

TEST_F(DocumentViewTest, TheNarrowestWindowHoldsEveryColumn)
{
    for (WindowPart part : {WindowPart::sidebar, WindowPart::inspector})
        WindowParts::install(
            part, [](DocState&, const QString&, QWidget* p) { return labelPart("part", p); });
    DocumentView* view = open(makePDF("a.pdf", 1));
    ASSERT_TRUE(view);
    DocumentWindow* window = m_shell->windows().windowOf(view);
    view->state()->setMark(Mark::highlight); // the inspector shows
    view->state()->setHud(QStringLiteral("A longer heads-up message than usual"));
    // The window's own minimum is the narrowest it can be made, with the inspector open and a long
    // message in place.
    window->resize(window->minimumWidth(), 700);
    QCoreApplication::processEvents();
    // Nothing in the toolbar, the tool row or the status bar asks for more than the minimum.
    EXPECT_LE(window->minimumSizeHint().width(), 1120);
    EXPECT_GE(view->documentColumn()->width(), DocumentLayout::documentMinWidth);
}

TEST_F(DocumentViewTest, TheCommandPaletteClosesFromItsBackdropOnly)
{
    DocumentView* view = open(makePDF("a.pdf", 1));
    ASSERT_TRUE(view);
    EXPECT_FALSE(PDFCommands().isAvailable(Command::commandPalette));
    // Installed after the view was opened: the command must become available without the window
    // being made anew.
    WindowParts::install(WindowPart::commandPalette, [](DocState&, const QString&, QWidget* p) {
        auto* palette = labelPart("palette", p);
        // Gives the palette a body large enough for the click at (10, 10) to land inside it.
        palette->setMinimumSize(300, 200);
        return palette;
    });
    EXPECT_TRUE(PDFCommands().isAvailable(Command::commandPalette));
    PDFCommands::perform(Command::commandPalette, view->state());
    PaletteOverlay* overlay = view->paletteOverlay();
    ASSERT_TRUE(overlay->isVisible() && overlay->palette());
    EXPECT_EQ(overlay->palette()->y(), PaletteOverlay::paletteTop);
    // The overlay covers the whole view, so a click anywhere beside the palette lands on the
    // backdrop.
    EXPECT_EQ(overlay->geometry(), view->rect());

    // A plain QLabel ignores mouse presses and Qt passes them on to its parent, so the overlay has
    // to tell a click inside the palette from one on the backdrop.
    QTest::mouseClick(overlay->palette(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(view->state()->showPalette());
    // Five pixels in from the bottom left corner, well away from the palette.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, overlay->height() - 5));
    EXPECT_FALSE(view->state()->showPalette());
    EXPECT_FALSE(overlay->isVisible());
    // TearDown doesn't cover this part, and the test itself relies on the command being
    // unavailable at its start.
    WindowParts::uninstall(WindowPart::commandPalette);
}
