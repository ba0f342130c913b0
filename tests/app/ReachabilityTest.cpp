// What the program has can be reached the way a person reaches it: from the window's menus, the
// command palette and the keys, with the hooks installed by the program's own start-up.

#include "ai/Suggestions.h"
#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "app/ShellServices.h"
#include "canvas/ActionPill.h"
#include "canvas/CanvasServices.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "document/MyDetails.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Annotation.h"
#include "pdf/PageForms.h"
#include "platform/AppPaths.h"
#include "platform/Settings.h"
#include "sharing/views/ShareLinkServices.h"
#include "sharing/views/ShareLinkSheet.h"
#include "signatures/SavedSignatures.h"
#include "signatures/SignaturePicker.h"
#include "signatures/SignatureStore.h"
#include "signatures/SigningRecord.h"
#include "sidebar/CommandPalette.h"
#include "sidebar/DocSidebar.h"
#include "sidebar/OutlineList.h"
#include "sidebar/SearchPanel.h"
#include "support/TestEnvironment.h"
#include "settings/Tour.h"
#include "settings/TourOverlay.h"
#include "system/Feedback.h"
#include "system/UpdateBanner.h"
#include "system/Updater.h"
#include "utilities/HeaderFooterSheet.h"
#include "utilities/InstallUtilities.h"
#include "window/DocToolbar.h"
#include "window/DocumentSheets.h"
#include "window/OpenHelpers.h"
#include "window/ToolRow.h"
#include "window/WindowParts.h"
#include "support/QtWaits.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTabWidget>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace parvel;
using fixtures::PageSpec;
using fixtures::PdfBuilder;

namespace {

// Opens generated PDFs through the application shell and reaches each feature by menu item,
// palette row, key or button, then checks the document's state, its pages or the sheet that
// appears. SetUp installs the sidebar and palette and starts a shell with settings of its own;
// open() writes a PDF, opens it and sets `window`, which item() searches. Tests that need further
// parts install them through restartShellAfter or directly, before opening a document. Installed
// hooks and the shared settings outlive a test, so tests take back much of what they set.
class Reach : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test works in a folder named after it, so files and settings of one test do not
        // show up in another.
        const QString name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = test::homeDir() + "/reach-" + name;
        QDir().mkpath(dir);
        // The window parts the program's start-up installs.
        DocSidebar::install();
        CommandPalette::install();
        settings = std::make_unique<Settings>(dir + "/settings.json");
        startShell();
    }
    void startShell()
    {
        shell = std::make_unique<ShellServices>(*settings);
        // Closing a document with changes is answered with "don't save", so a test can leave its
        // edits behind when the shell goes.
        shell->controller().setCloseDecider(
            [](OpenDocument&) { return DocumentController::CloseDecision::DontSave; });
    }
    // In the program's own order: the parts first, then the shell, whose hooks keep theirs.
    void restartShellAfter(const std::function<void()>& installParts)
    {
        // The old shell is gone before the parts are installed. Call this before open(), because
        // windows and views taken from the old shell do not outlive it.
        shell.reset();
        installParts();
        startShell();
    }
    // The details live in the shared settings, not in this test's file, so they are removed after
    // every test, even one that failed halfway.
    void TearDown() override { Settings::shared().remove(QStringLiteral("myDetails")); }

    // `name` may contain a subfolder, which must exist already. The view returned is the current
    // tab of the first window, so opening a second document gives its view as long as it lands in
    // the same window.
    DocumentView* open(const PdfBuilder& builder, const QString& name = QStringLiteral("doc.pdf"))
    {
        const QString path = dir + "/" + name;
        builder.writeTo(path);
        shell->openDocument(path);
        window = shell->windows().windows().first();
        return window->currentView();
    }
    // A menu item by its title (what a second shortcut adds after a tab left out).
    QAction* item(const QString& title) const
    {
        // Searches one level deep and compares the whole title. Ampersands count as the menu
        // stores them, so "Sign & Date" has to be asked for with "&&".
        for (QAction* menu : window->menuBar()->actions())
            for (QAction* a : menu->menu()->actions())
                if (a->text().section(QLatin1Char('\t'), 0, 0) == title)
                    return a;
        return nullptr;
    }
    // Clicks at a point given in the first page's coordinates. The events are sent, not posted, so
    // whatever the click brings up is there on return.
    static void click(CanvasView& canvas, QPointF pagePoint)
    {
        const QPointF pos = canvas.convertPointFromPage(pagePoint, 0);
        // A press reports the left button as held, while a release reports no button held, since
        // the button that caused it is already up.
        for (const auto& [type, buttons] :
             {std::pair{QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)},
              std::pair{QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton)}}) {
            QMouseEvent event(type, pos, canvas.viewport()->mapToGlobal(pos), Qt::LeftButton,
                              buttons, Qt::NoModifier);
            QApplication::sendEvent(canvas.viewport(), &event);
        }
    }

    QString dir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ShellServices> shell;
    // Not owned; null until open() has run.
    DocumentWindow* window = nullptr;
};

// Gives the values in the order the page's fields are read. An empty field gives an empty string,
// which compares equal to QString().
QStringList fieldValues(const pdf::Page& page)
{
    QStringList values;
    for (const pdf::PageForms::Field& field : pdf::PageForms::read(page).fields)
        values << field.value;
    return values;
}

} // namespace

TEST_F(Reach, FindAndBothTextToolsAreInTheMenusAndThePaletteWhatIsMissingIsNot)
{
    DocumentView* view = open(PdfBuilder().addNumberedPages(2));
    DocState& state = *view->state();
    struct Case {
        QString title;
        bool enabled;
    };
    const QList<Case> cases = {
        {"Find in PDF", true}, {"Edit text", true}, {"Text box", true},
        // Neither is installed here.
        {"Show the Tour", false}, {"Open Side by Side…", false},
    };
    for (const Case& c : cases) {
        // An item whose part is missing stays in the menu but is disabled, so both its presence
        // and its state are checked.
        QAction* a = item(c.title);
        ASSERT_TRUE(a) << c.title.toStdString();
        EXPECT_EQ(a->isEnabled(), c.enabled) << c.title.toStdString();
    }
    item("Edit text")->trigger();
    EXPECT_EQ(state.mark(), Mark::editText);
    item("Text box")->trigger();
    EXPECT_EQ(state.mark(), Mark::text);

    // The palette offers the rows its menu items offer.
    QStringList ids;
    for (const CommandPalette::Cmd& row : CommandPalette::commands(state))
        ids << row.id;
    EXPECT_TRUE(ids.contains("tool:editText"));
    EXPECT_TRUE(ids.contains("tool:text"));

    // The More menu offers no comparison while there is no view to show it in.
    QMenu* more = view->toolRow()->buildMoreMenu();
    // Without this flag the loop would pass even if the menu had no such entry.
    bool found = false;
    for (QAction* a : more->actions())
        if (a->text() == "Compare Side by Side…") {
            found = true;
            EXPECT_FALSE(a->isEnabled());
        }
    EXPECT_TRUE(found);
    delete more;
}

TEST_F(Reach, KeysTypedAfterCtrlFAreSearchedForAndPickNoTool)
{
    DocumentView* view = open(PdfBuilder().addNumberedPages(2));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    DocState& state = *view->state();
    // The sidebar starts hidden, so Ctrl+F has to bring it up as well as pick the search tab.
    state.setShowSidebar(false);
    view->pageView()->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), view->pageView());

    QTest::keyClick(view->pageView(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(state.showSidebar());
    EXPECT_EQ(state.sidebar(), SidebarTab::search);
    // No waiting here: the field must have the focus when the key event returns, or the next
    // letters typed would go to the page and pick tools.
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(field);
    QTest::keyClicks(field, "rv");
    EXPECT_EQ(state.mark(), Mark::select); // R would have picked Rectangle
    EXPECT_EQ(state.query(), "rv");

    // Again from the page, with the search tab already showing: the field takes the keys again.
    view->pageView()->setFocus();
    QTest::keyClick(view->pageView(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), field);
    window->close();
}

// The hint for a locked file sends the person to a menu item that is there.
TEST_F(Reach, TheLockedFileHintNamesAnItemOfTheFileMenu)
{
    open(PdfBuilder().addNumberedPages(1));
    const QString hint = OpenHelpers::lockedHint();
    // The part searched for is seven characters long, so the title starts at `at` + 7 and runs up
    // to the next " and ". A hint with "File › Open and try" would give "Open".
    const qsizetype at = hint.indexOf(QStringLiteral("File › "));
    ASSERT_GE(at, 0);
    const QString title = hint.mid(at + 7).section(QStringLiteral(" and "), 0, 0);
    QAction* named = item(title);
    ASSERT_TRUE(named) << title.toStdString();
    EXPECT_TRUE(named->isEnabled());
}

// The canvas offers to fill a form from the details saved in the settings, and the suggestions
// card's step fills it the same way: both through what the shell installed.
TEST_F(Reach, TheSavedDetailsFillAFormFromTheCanvasAndFromTheSuggestions)
{
    MyDetails saved;
    saved.email = "anna@example.org";
    saved.name = "Anna Berg";
    saveMyDetails(saved);
    PageSpec spec;
    // Only the first two fields match a saved detail. "remarks" matches none and shows that other
    // fields are left empty.
    spec.annotations = {fixtures::Annotation::textField({130, 700, 330, 720}, "email"),
                        fixtures::Annotation::textField({130, 650, 330, 670}, "full_name"),
                        fixtures::Annotation::textField({130, 600, 330, 620}, "remarks")};
    DocumentView* view = open(PdfBuilder().addPage(spec));
    DocState& state = *view->state();
    CanvasView& canvas = *view->canvas();
    canvas.setScaleFactor(1.0);
    canvas.goToPage(0);
    QApplication::processEvents();

    // The point lies inside the email field, which spans 130 to 330 across and 700 to 720 up.
    click(canvas, {200, 710});
    auto* pill = qobject_cast<ActionPill*>(canvas.pill());
    ASSERT_TRUE(pill);
    ASSERT_EQ(pill->actions().size(), 1);
    EXPECT_EQ(pill->actions().front().title, "Fill from my details");
    pill->press(0);
    // One press fills the whole form, not just the field that was clicked, and the single undo
    // below empties both fields again.
    EXPECT_EQ(fieldValues(state.pdf().page(0)),
              QStringList({"anna@example.org", "Anna Berg", QString()}));
    EXPECT_EQ(view->undoManager()->undoActionName(), "Fill Form");
    ASSERT_TRUE(view->undoManager()->undo());
    EXPECT_EQ(fieldValues(state.pdf().page(0)), QStringList({QString(), QString(), QString()}));

    // The step is picked by its identifier alone; the other parts of the suggestion stay empty.
    runSuggestion(Suggestion{QStringLiteral("native:filldetails"), {}, {}, {}}, state);
    EXPECT_EQ(state.editMessage(), std::optional<QString>("2 fields filled from your details."));
    EXPECT_EQ(fieldValues(state.pdf().page(0)),
              QStringList({"anna@example.org", "Anna Berg", QString()}));
}

// A picture dropped on the page that is one of the saved signatures is placed in the look
// chosen in the settings: the store and the look reach the canvas through the start-up's hooks.
TEST_F(Reach, ADroppedSavedSignatureTakesTheChosenLook)
{
    restartShellAfter(installSavedSignatures);
    SignatureStore& store = SignatureStore::shared();
    // Loops over a copy, because remove() changes the store's own list. Starting from an empty
    // store makes the drawing saved below the first item.
    for (const QString& path : QStringList(store.items()))
        store.remove(path);
    QImage drawing(300, 100, QImage::Format_ARGB32_Premultiplied);
    drawing.fill(QColor(0, 0, 120));
    ASSERT_TRUE(store.save(drawing));
    Settings::shared().setValue(QStringLiteral("signLook"), QStringLiteral("text"));

    DocumentView* view = open(PdfBuilder().addNumberedPages(1));
    CanvasView& canvas = *view->canvas();
    canvas.setScaleFactor(1.0);
    canvas.goToPage(0);
    QApplication::processEvents();
    QMimeData data;
    // Reads the picture back from the store's file, so that what is dropped is the saved signature
    // itself.
    data.setImageData(QImage(store.items().front()));
    const QPoint at = canvas.convertPointFromPage({300, 400}, 0).toPoint();
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The drop event was built first but is sent second: a drop must follow its drag enter.
    QApplication::sendEvent(canvas.viewport(), &enter);
    QApplication::sendEvent(canvas.viewport(), &drop);
    // Settings and store are cleared before the first check on the result, so that a failing
    // assertion cannot leave them behind for later tests.
    Settings::shared().remove(QStringLiteral("signLook"));
    for (const QString& path : QStringList(store.items()))
        store.remove(path);

    const QList<pdf::Annotation> placed = pdf::annotations(view->state()->pdf().page(0));
    ASSERT_EQ(placed.size(), 1);
    EXPECT_EQ(placed.front().contents(), std::optional<QString>("Signature"));
    // The text look has none of the drawing's blue; the picture as dropped is blue all over.
    const QImage page = fixtures::pdftoppm(view->state()->file()->snapshot());
    ASSERT_FALSE(page.isNull());
    // The page is 612 points wide, so this is pixels per point: an image 1224 pixels wide gives 2.
    // Page heights count from the bottom and image rows from the top, hence 792 minus y: a centre
    // at y 400 would be row 784.
    const double perPoint = page.width() / 612.0;
    const QRectF r = placed.front().bounds();
    const QColor middle = page.pixelColor(int(r.center().x() * perPoint),
                                          int((792 - r.center().y()) * perPoint));
    // The drawing's colour (0, 0, 120) meets all three limits, so placing the picture unchanged
    // would fail here.
    EXPECT_FALSE(middle.red() < 40 && middle.green() < 40 && middle.blue() > 90)
        << middle.name().toStdString();
}

// The signing record from the View menu and from the signature panel's quick action. No
// service is set up here, so the record comes as it does offline: its page, without QR code.
TEST_F(Reach, TheSigningRecordComesFromTheMenuAndFromTheSignaturePanel)
{
    restartShellAfter(installSavedSignatures);
    DocumentView* view = open(PdfBuilder().addNumberedPages(3));
    DocState& state = *view->state();
    // A failed assertion in the lambda only leaves the lambda. The test goes on and fails again at
    // the page count.
    const auto waitForRecord = [&state] {
        QElapsedTimer clock;
        clock.start();
        while (SigningRecord::isRunning(state) && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_FALSE(SigningRecord::isRunning(state));
    };

    QAction* menuItem = item("Add Signing Record Page");
    ASSERT_TRUE(menuItem);
    EXPECT_TRUE(menuItem->isEnabled());
    menuItem->trigger();
    waitForRecord();
    EXPECT_EQ(state.pageCount(), 4);
    EXPECT_EQ(state.editMessage(), QStringLiteral("Signing record added. Offline: no QR code this time."));
    // Back to three pages, so that the four expected after the panel's button can only come from
    // the second record.
    view->undoManager()->undo();
    EXPECT_EQ(state.pageCount(), 3);

    // The panel is built directly on the document's state, without the sidebar around it.
    SignaturePicker panel(state);
    QAbstractButton* row = nullptr;
    for (QAbstractButton* b : panel.findChildren<QAbstractButton*>())
        if (b->text() == "Finish: add the signing record")
            row = b;
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isEnabled());
    row->click();
    waitForRecord();
    EXPECT_EQ(state.pageCount(), 4);
}

// Sign & Date from the View menu, and both it and the initials from the command palette and the
// signature panel, with the parts installed in the program's own order.
TEST_F(Reach, SignAndDateAndInitialsComeFromTheMenuThePaletteAndTheSignaturePanel)
{
    // Both installs have to run between the old shell's end and the new one's start, so they are
    // passed as one step.
    restartShellAfter([] {
        installSavedSignatures();
        installPageUtilities();
    });
    SignatureStore& store = SignatureStore::shared();
    for (const QString& path : QStringList(store.items()))
        store.remove(path);
    QImage drawing(300, 100, QImage::Format_ARGB32_Premultiplied);
    drawing.fill(QColor(0, 0, 120));
    ASSERT_TRUE(store.save(drawing));
    PageSpec form;
    // The first page has one line to sign and one to date; the second page is blank and later
    // shows that the initials reach every page.
    form.texts = {{.x = 72, .y = 700, .text = "Signature:"}, {.x = 72, .y = 650, .text = "Date:"}};
    DocumentView* view = open(PdfBuilder().addPage(form).addPage(PageSpec{}));
    DocState& state = *view->state();

    QAction* menuItem = item("Sign && Date the Signature Lines"); // "&&" shows as "&"
    ASSERT_TRUE(menuItem);
    EXPECT_TRUE(menuItem->isEnabled());
    menuItem->trigger();
    // The drawing is needed only for the signing just done. The initials further down run with an
    // empty store.
    for (const QString& path : QStringList(store.items()))
        store.remove(path);
    EXPECT_EQ(state.editMessage(),
              QStringLiteral(
                  "Signed 1 line(s) and dated 1 field(s). Undo (Ctrl+Z) takes them all back."));
    // One signature and one date make two annotations.
    EXPECT_EQ(pdf::annotations(state.pdf().page(0)).size(), 2);
    EXPECT_EQ(view->undoManager()->undoMenuTitle(), QStringLiteral("Undo Sign & Date"));

    bool offered = false;
    for (const CommandPalette::Cmd& row : CommandPalette::commands(state)) {
        if (row.id == QLatin1String("initials")) {
            offered = true;
            row.run();
        }
    }
    ASSERT_TRUE(offered);
    // The initials themselves are not fixed by this test, so only the text around them is
    // compared.
    EXPECT_TRUE(state.editMessage()->startsWith(QStringLiteral("Your initials (")));
    EXPECT_TRUE(state.editMessage()->endsWith(QStringLiteral(") are on all 2 pages.")));
    EXPECT_EQ(pdf::annotations(state.pdf().page(1)).size(), 1);

    SignaturePicker panel(state);
    // Collects enabled buttons only, so a row that is shown but disabled fails the checks below
    // just like a missing one.
    QStringList enabled;
    for (QAbstractButton* b : panel.findChildren<QAbstractButton*>())
        if (b->isEnabled())
            enabled << b->text();
    EXPECT_TRUE(enabled.contains("Sign & date the signature lines"));
    EXPECT_TRUE(enabled.contains("Initial every page"));
}

// Copying selected words that line up in rows and columns gives the clipboard a table.
TEST_F(Reach, CopyingAGridOfWordsFromTheMenuGivesATable)
{
    PageSpec spec;
    const std::vector<std::string> words = {"10", "20", "30", "40", "50", "60", "70", "80", "90"};
    // Columns are 150 points apart and rows 30. Row 1, column 2 puts word 1 * 3 + 2 = 5, "60", at
    // x 372 and y 670, which is the end of the second line in the table expected below.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            spec.texts.push_back(fixtures::TextRun{72.0 + 150 * column, 700.0 - 30 * row,
                                                   words[size_t(row * 3 + column)], 12});
    DocumentView* view = open(PdfBuilder().addPage(spec));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    item("Select All")->trigger();
    // The page's text is read on a worker; the selection comes with it.
    QTRY_VERIFY_WITH_TIMEOUT(!view->pageView()->currentSelection().isEmpty(), 10000);
    item("Copy")->trigger();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    // Tabs part the columns and line feeds the rows, with none after the last row.
    EXPECT_EQ(QString::fromUtf8(copied->data("text/tab-separated-values")),
              "10\t20\t30\n40\t50\t60\n70\t80\t90");
    EXPECT_EQ(copied->text(), "10\t20\t30\n40\t50\t60\n70\t80\t90");
    EXPECT_TRUE(copied->html().contains("<table><tr><td>10</td>"));
    window->close();
}

// File panels opened for a document start in the document's folder.
TEST_F(Reach, TheOpenPanelStartsInTheFolderOfTheDocument)
{
    // The folder has to be there before open() writes the file into it.
    QDir().mkpath(dir + "/papers");
    open(PdfBuilder().addNumberedPages(1), QStringLiteral("papers/doc.pdf"));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QString shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            shown = dialog->directory().absolutePath();
            // The panel is modal and holds up the trigger below until it is dismissed; its folder
            // is read before that.
            dialog->reject();
        }
    });
    poll.start(20);
    item("Open…")->trigger();
    poll.stop();
    // Compares canonical paths, so a symbolic link on the way to the test folder makes no
    // difference.
    EXPECT_EQ(QDir(shown).canonicalPath(), QDir(dir + "/papers").canonicalPath());
    window->close();
}

// A sheet asked for while its tab is in the background opens when the tab comes forward, and
// can be asked for again after that.
TEST_F(Reach, ASheetAskedForInABackgroundTabOpensWhenTheTabComesForward)
{
    int made = 0;
    QPointer<QDialog> last;
    // Puts a plain counting dialog in place of the info sheet. The lambda refers to locals of this
    // test, so it must be uninstalled before the test returns.
    DocumentSheets::install(QStringLiteral("showInfo"), [&](DocState&, const QString&, QWidget* parent) {
        ++made;
        last = new QDialog(parent);
        return last.data();
    });
    DocumentView* first = open(PdfBuilder().addNumberedPages(1), QStringLiteral("a.pdf"));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    DocumentView* second = open(PdfBuilder().addNumberedPages(2), QStringLiteral("b.pdf"));
    ASSERT_NE(first, second);
    ASSERT_EQ(window->currentView(), second);
    QTRY_VERIFY(!first->isVisible());

    first->state()->setShowInfo(true);
    QApplication::processEvents();
    // The flag is set and events have run, yet no sheet may be made while the tab is hidden.
    EXPECT_EQ(made, 0);
    window->tabs()->setCurrentWidget(first);
    QTRY_COMPARE(made, 1);
    ASSERT_TRUE(last);
    QTRY_VERIFY(last->isVisible());
    last->reject();
    // Closing the sheet must clear the flag, since setting it again is what asks for the second
    // sheet.
    EXPECT_FALSE(first->state()->showInfo());
    first->state()->setShowInfo(true);
    EXPECT_EQ(made, 2);
    DocumentSheets::uninstall(QStringLiteral("showInfo"));
    window->close();
}

TEST_F(Reach, ShareLinkOpensFromTheFileMenuAndTheToolbar)
{
    installShareLinks();
    DocumentView* view = open(PdfBuilder().addNumberedPages(1), QStringLiteral("Lease.pdf"));
    QAction* share = item(QStringLiteral("Share Link…"));
    ASSERT_TRUE(share);
    EXPECT_TRUE(share->isEnabled());
    share->trigger();
    ShareLinkSheet* sheet = nullptr;
    // The assignment sits inside the polled condition, so `sheet` is set as soon as the window has
    // one.
    QTRY_VERIFY((sheet = window->findChild<ShareLinkSheet*>()) != nullptr);
    // The link's name is the file's name without its ending: "Lease.pdf" gives "Lease".
    EXPECT_EQ(sheet->name(), QStringLiteral("Lease"));
    EXPECT_TRUE(view->state()->showShareLink());
    sheet->reject();
    QTRY_VERIFY(!view->state()->showShareLink());
    // Waits until the first sheet is deleted, so that the search after the toolbar click can find
    // only a new one.
    QTRY_VERIFY(window->findChild<ShareLinkSheet*>() == nullptr);

    QToolButton* button = view->toolbar()->button(QStringLiteral("shareLink"));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isEnabled());
    button->click();
    QTRY_VERIFY(view->state()->showShareLink());
    QTRY_VERIFY(window->findChild<ShareLinkSheet*>() != nullptr);
    window->findChild<ShareLinkSheet*>()->reject();
    QTRY_VERIFY(!view->state()->showShareLink());
    DocumentSheets::uninstall(QStringLiteral("showShareLink"));
}

// The header and footer sheet opens from the File menu once installed; the headings command is
// in the palette and on the Outline tab, and both run the same operation.
TEST_F(Reach, HeaderFooterAndHeadingsAreReachedFromTheMenuThePaletteAndTheOutlineTab)
{
    HeaderFooterSheet::install();
    int headings = 0;
    // The counter stands in for the real operation and is held by reference, so the hook is
    // emptied again at the end of the test.
    OutlineList::setMakeFromHeadings([&headings](DocState&) { ++headings; });
    DocumentView* view = open(PdfBuilder().addNumberedPages(2), QStringLiteral("Lease.pdf"));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The menu doubles the ampersand so that it shows instead of marking a key.
    QAction* headerFooter = item(QStringLiteral("Header && Footer…"));
    ASSERT_TRUE(headerFooter);
    EXPECT_TRUE(headerFooter->isEnabled());
    headerFooter->trigger();
    HeaderFooterSheet* sheet = nullptr;
    QTRY_VERIFY((sheet = window->findChild<HeaderFooterSheet*>()) != nullptr);
    EXPECT_TRUE(view->state()->showHeaderFooter());
    // The preview shows the first of the document's two pages.
    EXPECT_EQ(sheet->preview(), QStringLiteral("1 / 2"));
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTRY_VERIFY(!view->state()->showHeaderFooter());

    // Only the presence of the palette row is checked; the operation itself is run once, by the
    // Outline tab's button.
    bool inPalette = false;
    for (const CommandPalette::Cmd& row : CommandPalette::commands(*view->state()))
        inPalette = inPalette || (row.id == QLatin1String("headings"));
    EXPECT_TRUE(inPalette);
    view->state()->setSidebar(SidebarTab::outline);
    view->state()->setShowSidebar(true);
    QToolButton* button = nullptr;
    QTRY_VERIFY((button = window->findChild<QToolButton*>(QStringLiteral("makeFromHeadings"))) !=
                nullptr);
    QTRY_VERIFY(button->isVisible());
    button->click();
    EXPECT_EQ(headings, 1);
    OutlineList::setMakeFromHeadings({});
    DocumentSheets::uninstall(QStringLiteral("showHeaderFooter"));
    window->close();
}

TEST_F(Reach, TheTourOpensAFreshSampleAndShowsOverItsWindow)
{
    // The tour gets this test's settings, which is where "tourPending" and "tourDone" are read
    // below.
    restartShellAfter([this] { Tour::install(*settings); });
    open(PdfBuilder().addNumberedPages(1));
    QAction* tour = item("Show the Tour");
    ASSERT_TRUE(tour);
    ASSERT_TRUE(tour->isEnabled());
    tour->trigger();
    DocumentView* sample = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The sample is recognised by its tour being at step 0. The document opened above has
            // no tour running and is passed over.
            for (DocumentView* view : shell->windows().allViews())
                if (view->state()->tourStep() == 0)
                    sample = view;
            return sample != nullptr;
        }(),
        10000);
    EXPECT_EQ(sample->document()->filePath(), Tour::sampleTarget());
    EXPECT_FALSE(settings->boolValue("tourPending"));
    auto* overlay = sample->findChild<TourOverlay*>();
    ASSERT_TRUE(overlay);
    QTRY_VERIFY(overlay->isVisible());
    overlay->skip();
    // Skipping must record the tour as done at once, without further events.
    EXPECT_TRUE(settings->boolValue("tourDone"));
    WindowParts::uninstall(WindowPart::tour);
}

TEST_F(Reach, TheFeedbackButtonOpensItsSheetAndTheSidebarCarriesTheUpdateBanner)
{
    restartShellAfter([] { FeedbackSheet::install(); });
    shell->createUpdater();
    QList<QUrl> opened;
    // Catches the address instead of opening it, so the list also shows that exactly one was asked
    // for.
    Updater::setOpenURL([&opened](const QUrl& url) { opened << url; });
    DocumentView* view = open(PdfBuilder().addNumberedPages(1));
    view->state()->setShowSidebar(true);
    QTRY_VERIFY(view->findChild<UpdateBanner*>());

    QAction* check = item("Check for Updates…");
    ASSERT_TRUE(check && check->isEnabled());
    check->trigger();
    EXPECT_EQ(opened, QList<QUrl>{Updater::shared().downloadURL()});
    Updater::setOpenURL({});

    auto* button = view->findChild<FeedbackButton*>();
    ASSERT_TRUE(button);
    button->click();
    FeedbackSheet* sheet = nullptr;
    // The sheet must be both found and visible; a search that finds nothing stops before the
    // second half.
    QTRY_VERIFY((sheet = view->window()->findChild<FeedbackSheet*>()) && sheet->isVisible());
    sheet->reject();
    QTRY_VERIFY(!view->state()->showFeedback());
    // These hooks belong to the whole process, so button, sheet and banner are taken out again for
    // the tests that follow.
    WindowParts::uninstall(WindowPart::feedbackButton);
    DocumentSheets::uninstall(QStringLiteral("showFeedback"));
    DocSidebar::setFootBanner({});
}
