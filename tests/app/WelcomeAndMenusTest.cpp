/*
 * Covers printing, the menu bar, tabs and page keys, the save popover and the welcome window. The
 * printing tests call the placement, output and job-option functions directly and read the printed
 * PDF back. The shell tests open documents through ShellServices and go from there to the window,
 * its current view and the state behind it, so that a key or a menu action can be compared with
 * what the view holds. The welcome tests redirect the home and data folders before they build the
 * window and restore them afterwards. Results that arrive through the event loop are waited for
 * with the QTRY macros.
 */
#include "app/CommandMenus.h"
#include "app/DocumentPrinter.h"
#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "sidebar/Empty.h"
#include "app/RecentPDFs.h"
#include "window/SavePill.h"
#include "app/ShellServices.h"
#include "app/WelcomeWindow.h"
#include "canvas/PageView.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Document.h"
#include "platform/RecentDocuments.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"
#include "support/QtWaits.h"
#include "platform/PlainToolTip.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTabBar>
#include <QTabWidget>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPrinter>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTest>
#include <QToolButton>

using namespace parvel;
using fixtures::PdfBuilder;

TEST(DocumentPrinter, PagesAreFittedCentredAndTurnedToThePaper)
{
    const QRectF portrait(0, 0, 1000, 2000);
    // The smaller of 1000/500 and 2000/500 is the scale, 2, which makes the page 1000 by 1000. The
    // 1000 left over in height is shared above and below, so the top is at 500.
    PrintPlacement same = placePageOnPaper(QSizeF(500, 500), portrait);
    EXPECT_FALSE(same.rotated);
    EXPECT_EQ(same.target, QRectF(0, 500, 1000, 1000));
    // A wide page on tall paper is turned, so the target has the ratio 595 to 842. At the paper's
    // full width of 1000 it's about 1415 high and fits within 2000.
    PrintPlacement turned = placePageOnPaper(QSizeF(842, 595), portrait);
    EXPECT_TRUE(turned.rotated);
    // A scale such as 1000/595 has no exact binary value, so ratio and centre are compared with a
    // tolerance, unlike the round numbers above.
    EXPECT_NEAR(turned.target.width() / turned.target.height(), 595.0 / 842.0, 1e-9);
    EXPECT_NEAR(turned.target.center().x(), 500, 1e-9);
    EXPECT_NEAR(turned.target.center().y(), 1000, 1e-9);
}

TEST(DocumentPrinter, EveryPageOfTheRangeGoesToThePrinter)
{
    const QString path = PdfBuilder::tempPath("to-print.pdf");
    PdfBuilder().addNumberedPages(4).writeTo(path);
    const pdf::Document document = pdf::Document::open(path);
    QPrinter printer(QPrinter::ScreenResolution);
    // Printing to a PDF file needs no printer on the machine and gives a result that can be opened
    // and counted.
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString out = PdfBuilder::tempPath("printed.pdf");
    printer.setOutputFileName(out);
    // The range counts from zero and includes both ends: 1 to 3 prints three of the four pages,
    // the ones numbered 2 to 4. That's why the text check below adds 2 to its index.
    ASSERT_TRUE(DocumentPrinter::printPages(document, 1, 3, printer));
    EXPECT_EQ(pdf::Document::open(out).pageCount(), 3);
    // The pages go out as PDF pages, not pictures: their text reads back and the file stays
    // as small as the pages are.
    const QStringList text = fixtures::pdftotext(out).split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    // Guards the indexing in the loop. pdftotext ends a page with a form feed, which is what the
    // text is split at.
    ASSERT_GE(text.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(text[i].trimmed(), QStringLiteral("Page %1").arg(i + 2));
    EXPECT_LT(QFileInfo(out).size(), 20 * 1024);
    EXPECT_EQ(fixtures::qpdfCheckFailure(out), QString());
}

TEST(DocumentPrinter, PrintJobsCarryTheDialogsChoices)
{
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setCopyCount(3);
    printer.setCollateCopies(false);
    printer.setDuplex(QPrinter::DuplexNone);
    printer.setPageSize(QPageSize(QPageSize::A4));
    const auto options = printJobOptions(printer);
    // An absent key gives an empty value, so a missing option fails its comparison instead of
    // going unnoticed.
    auto value = [&](const QByteArray& key) {
        for (const auto& [k, v] : options)
            if (k == key)
                return v;
        return QByteArray();
    };
    EXPECT_EQ(value("copies"), "3");
    // Turning collation off has to be spelled out as a value of its own; the copy count alone
    // doesn't say in which order the sheets come.
    EXPECT_EQ(value("multiple-document-handling"), "separate-documents-uncollated-copies");
    EXPECT_EQ(value("sides"), "one-sided");
    EXPECT_EQ(value("media"), "A4");
    // Nothing set on the printer above asks for this; it's expected whatever the dialog's choices
    // are.
    EXPECT_EQ(value("fit-to-page"), "true");
}

namespace {

// Gives a shell of its own to the test, with settings in a folder named after the test. The folder
// isn't emptied first, but the tests write their PDFs anew. The settings are declared before the
// shell so that they outlive it.
class ShellMenusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = test::homeDir() + "/menus-" + name;
        QDir().mkpath(dir);
        settings = std::make_unique<Settings>(dir + "/settings.json");
        shell = std::make_unique<ShellServices>(*settings);
        shell->controller().setCloseDecider(
            [](OpenDocument&) { return DocumentController::CloseDecision::DontSave; });
    }
    // Compares the whole text, including doubled ampersands and keys behind a tab. An entry such
    // as "Next Page", which shows its keys, can't be found by its bare title here.
    QAction* actionIn(DocumentWindow* window, const QString& text)
    {
        for (QAction* menu : window->menuBar()->actions())
            for (QAction* a : menu->menu()->actions())
                if (a->text() == text)
                    return a;
        return nullptr;
    }

    QString dir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ShellServices> shell;
};

} // namespace

TEST_F(ShellMenusTest, TheMenusFollowTheCurrentDocumentAndBindEachKeyOnce)
{
    const QString path = dir + "/doc.pdf";
    PdfBuilder().addNumberedPages(3).writeTo(path);
    shell->openDocument(path);
    DocumentWindow* window = shell->windows().windows().first();
    DocumentView* view = window->currentView();

    // Qt doesn't run an action whose shortcut is shared with another enabled one in the same
    // window, so a key bound twice would stop working. The set is filled across the menus to catch
    // a clash between two of them.
    QSet<QKeySequence> keys;
    for (QAction* menu : window->menuBar()->actions())
        for (QAction* a : menu->menu()->actions())
            for (const QKeySequence& key : a->shortcuts()) {
                EXPECT_FALSE(keys.contains(key)) << key.toString().toStdString();
                keys.insert(key);
            }

    QAction* findNext = actionIn(window, "Find Next");
    QAction* print = actionIn(window, "Print…");
    // A menu takes a single ampersand as the mark of a shortcut letter, so the visible one is
    // doubled in the text.
    QAction* headerFooter = actionIn(window, "Header && Footer…");
    ASSERT_TRUE(findNext && print && headerFooter);
    EXPECT_TRUE(print->isEnabled());
    EXPECT_FALSE(headerFooter->isEnabled()); // not part of the program yet
    EXPECT_FALSE(findNext->isEnabled());
    // One default selection is enough to count as a result. The action follows the state through
    // the event loop, hence the wait here and after the list is emptied.
    view->state()->setResults({pdf::Selection()});
    QTRY_VERIFY(findNext->isEnabled());
    view->state()->setResults({});
    QTRY_VERIFY(!findNext->isEnabled());

    // Fit and actual size reach the page view.
    view->pageView()->setScaleFactor(2.0);
    // The scale was set to 2 first, so a command that did nothing would be noticed.
    actionIn(window, "Actual Size")->trigger();
    EXPECT_DOUBLE_EQ(view->pageView()->scaleFactor(), 1.0);

    // Its pill sits in the document and knows the file.
    ASSERT_TRUE(view->savePill());
    // The status is read only after an explicit check; the file was just opened and nothing has
    // changed it.
    view->savePill()->model().check();
    EXPECT_EQ(view->savePill()->model().status(), SaveStatus::saved);
}

// A document that opens takes the keyboard, and its pages turn with keys that desktops leave
// alone as well as the usual ones; the menu shows both.
TEST_F(ShellMenusTest, AnAmpersandInADocumentsNameShowsInItsTab)
{
    const QString path = dir + "/Q&A.pdf";
    PdfBuilder().addNumberedPages(1).writeTo(path);
    shell->openDocument(path);
    QTabBar* bar = shell->windows().windows().first()->tabs()->tabBar();
    // A tab takes "&" for the mark of its shortcut letter, which it hides.
    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(bar);
    ASSERT_TRUE(tabs && tabs->childCount() > 0);
    // Assistive technology must hear the name as the file has it, while the tab's raw text below
    // holds the doubled form that makes a single ampersand visible.
    EXPECT_EQ(tabs->child(0)->text(QAccessible::Name), "Q&A");
    EXPECT_EQ(bar->tabText(0), "Q&&A");
}

TEST_F(ShellMenusTest, AnOpenedDocumentTakesTheKeysThatTurnItsPages)
{
    const QString a = dir + "/a.pdf", b = dir + "/b.pdf";
    PdfBuilder().addNumberedPages(3).writeTo(a);
    PdfBuilder().addNumberedPages(3).writeTo(b);
    shell->openDocument(a);
    DocumentWindow* window = shell->windows().windows().first();
    // Focus arrives through the event loop. It's checked for the first document and again for the
    // second, as a new tab must take the keyboard over from the old one.
    QTRY_COMPARE(QApplication::focusWidget(), window->currentView()->pageView());
    shell->openDocument(b);
    DocumentView* view = window->currentView();
    // The document keeps its canonical path, so the expected path is resolved as well; a linked
    // folder on the way would otherwise make them differ.
    ASSERT_EQ(view->document()->filePath(), QFileInfo(b).canonicalFilePath());
    QTRY_COMPARE(QApplication::focusWidget(), view->pageView());

    QAction* next = nullptr;
    for (QAction* menu : window->menuBar()->actions())
        for (QAction* item : menu->menu()->actions())
            if (item->text().startsWith("Next Page"))
                next = item;
    ASSERT_TRUE(next);
    EXPECT_EQ(next->text(), "Next Page\t" + QKeySequence("Ctrl+Alt+Down").toString(QKeySequence::NativeText) +
                                ", " + QKeySequence("Ctrl+PgDown").toString(QKeySequence::NativeText));
    // The index goes from 0 to 1, on to 2 by the other key, and back to 1. Each step waits for its
    // page because the next one starts from there.
    QTest::keyClick(view->pageView(), Qt::Key_PageDown, Qt::ControlModifier);
    QTRY_COMPARE(view->state()->pageIndex(), 1);
    QTest::keyClick(view->pageView(), Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
    QTRY_COMPARE(view->state()->pageIndex(), 2);
    QTest::keyClick(view->pageView(), Qt::Key_PageUp, Qt::ControlModifier);
    QTRY_COMPARE(view->state()->pageIndex(), 1);
}

TEST_F(ShellMenusTest, ThePopoverOffersTheRowsOfItsDocument)
{
    // A new document has no file, so the rows about a last save, a suggested name and a folder
    // must be absent, while duplicating it is still offered.
    shell->newDocument();
    DocumentView* view = shell->windows().allViews().first();
    SavePill* pill = view->savePill();
    ASSERT_TRUE(pill);
    pill->openPopover();
    ASSERT_TRUE(pill->isOpen());
    QLabel* headline = pill->popover()->findChild<QLabel*>("headline");
    ASSERT_TRUE(headline);
    EXPECT_EQ(headline->text(), "This PDF isn't saved yet");
    EXPECT_FALSE(pill->popover()->findChild<QLabel*>("lastSaved"));
    EXPECT_FALSE(pill->popover()->findChild<QToolButton*>("suggestedName"));
    EXPECT_FALSE(pill->popover()->findChild<QToolButton*>("showInFolder"));
    EXPECT_TRUE(pill->popover()->findChild<QToolButton*>("duplicate"));
    pill->closePopover();
}

namespace {

// HOME, XDG_DATA_HOME and the shared settings reach beyond one test, so the two variables are
// saved and put back, and the recent list is emptied both before and after.
class WelcomeWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldHome = qgetenv("HOME");
        home = test::homeDir() + "/welcome-home";
        QDir().mkpath(home + "/Documents");
        // Set before a test builds its window, so that paths below this folder can be shortened to
        // "~".
        qputenv("HOME", QFile::encodeName(home));
        // A desktop list of recent files of its own, so that other tests' files stay out.
        oldData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
        Settings::shared().remove("recentPDFs");
    }
    void TearDown() override
    {
        Settings::shared().remove("recentPDFs");
        qputenv("HOME", oldHome);
        // If the variable wasn't set before, it comes back empty, which the desktop's base
        // directory rules treat the same as unset.
        qputenv("XDG_DATA_HOME", oldData);
    }
    QByteArray oldHome;
    QByteArray oldData;
    QString home;
};

} // namespace

TEST_F(WelcomeWindowTest, RecentRowsShowTheNameAndTheFolderFromHome)
{
    WelcomeWindow welcome;
    welcome.reload();
    Empty* empty = welcome.findChild<Empty*>("empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(welcome.recent().isEmpty());
    // The stack shows one widget at a time, so this proves that the placeholder is in front and
    // not merely present.
    EXPECT_EQ(welcome.findChild<QStackedLayout*>("recentStack")->currentWidget(), empty);
    EXPECT_EQ(empty->findChild<QLabel*>("title")->text(), "Nothing yet");
    EXPECT_EQ(empty->findChild<QLabel*>("text")->text(), "PDFs you open show up here.");

    const QString report = home + "/Documents/Report.pdf";
    PdfBuilder().addNumberedPages(1).writeTo(report);
    noteRecentPDF(QUrl::fromLocalFile(report)); // the notification reloads the list
    QTRY_COMPARE_WITH_TIMEOUT(welcome.recent().size(), 1, 10000);
    QWidget* row = welcome.findChild<QWidget*>("recentRow");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->findChild<QLabel*>("name")->text(), "Report");
    // The tooltip is compared because it holds the whole folder text; the home part is replaced by
    // "~" and the text passes through plainToolTip().
    EXPECT_EQ(row->findChild<QLabel*>("folder")->toolTip(), plainToolTip("~/Documents"));

    // A name that looks like markup is shown as written.
    const QString marked = home + "/Documents/P3 <i>x & y.pdf";
    PdfBuilder().addNumberedPages(1).writeTo(marked);
    noteRecentPDF(QUrl::fromLocalFile(marked));
    QTRY_COMPARE_WITH_TIMEOUT(welcome.recent().size(), 2, 10000);
    QStringList names;
    for (QWidget* each : welcome.findChildren<QWidget*>("recentRow")) {
        auto* label = each->findChild<QLabel*>("name");
        names << label->text();
        // Left to guess, a QLabel could take "<i>" for markup and swallow it; plain text format
        // rules that out.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_TRUE(names.contains("P3 <i>x & y")) << names.join('|').toStdString();
}

TEST_F(WelcomeWindowTest, ADroppedPictureStaysAndADroppedPDFOpensAndCloses)
{
    WelcomeWindow welcome;
    welcome.show();
    QSignalSpy pictures(&welcome, &WelcomeWindow::picturesDropped);
    // The window only asks for the file to be opened. Nothing else is connected here, so the
    // signal count is the whole effect.
    QSignalSpy opened(&welcome, &WelcomeWindow::openFileRequested);
    // The test writes no such file and the ending is in capitals, so the choice must go by the
    // name and ignore case. A picture leaves the window open, whereas the PDF below hides it.
    welcome.handleDroppedFile(home + "/photo.JPG");
    EXPECT_EQ(pictures.size(), 1);
    EXPECT_TRUE(welcome.isVisible());
    welcome.handleDroppedFile(home + "/Documents/Report.pdf");
    EXPECT_EQ(opened.size(), 1);
    EXPECT_FALSE(welcome.isVisible());
}
