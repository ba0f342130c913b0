/*
 * Drives the start page inside a real application shell: tests open a new tab, find the page among
 * the top-level widgets, click its tiles or drop files on it, then watch its done signal, the open
 * documents and the tab count. Panels, questions and menus run their own event loops, so a polling
 * timer is armed first and the action that opens them comes second. The shell fixture points HOME
 * and XDG_DATA_HOME at a folder named after the test and puts them back afterwards. A second
 * fixture builds the page directly on a phone inbox that is fed through the cloud emulator.
 */
#include "app/DocumentWindow.h"
#include "app/PDFAppDelegate.h"
#include "app/RecentPDFs.h"
#include "app/ShellServices.h"
#include "settings/StartPage.h"
#include "cloud/CloudTestSupport.h"
#include "cloud/TestAccount.h"
#include "document/DocumentController.h"
#include "fixtures/PdfBuilder.h"
#include "handoff/PhoneInbox.h"
#include "platform/Settings.h"
#include "platform/UserNotifications.h"
#include "support/TestEnvironment.h"
#include "utilities/Templates.h"
#include "support/QtWaits.h"
#include "platform/PlainToolTip.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QDragEnterEvent>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

// Answers the next modal window of type T once it shows: panels and questions run event loops
// of their own, so the answer has to come from inside them.
template <typename T> void answerNext(std::function<void(T*)> answer)
{
    // The call only arms the timer and returns, so it must come before the action that opens the
    // window. Anything the answer captures by reference has to live until that window has been
    // answered.
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        // A modal window of another type gives null here, so it is left alone and the polling goes
        // on.
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before the answer runs, since the answer may spin an event loop and must not
            // be given twice. The timer is still emitting at this point, and its connection owns
            // this lambda and the answer, hence deleteLater rather than delete.
            poll->stop();
            poll->deleteLater();
            answer(modal);
        }
    });
    poll->start();
}

// Chooses `item` in the context menu of `widget`, as the person does with the mouse.
void chooseFromContextMenu(QWidget* widget, const QString& item)
{
    // Armed before the event is sent below: a menu that runs its own loop keeps sendEvent from
    // returning until an item has been chosen.
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, item] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll->stop();
        poll->deleteLater();
        for (QAction* action : menu->actions()) {
            if (action->text() == item) {
                // actionGeometry is in the menu's own coordinates, which is what mouseClick
                // expects. Going through the mouse makes the menu close and trigger as it would
                // for a person.
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        // Without a match the menu is still closed; otherwise its loop would go on and the test
        // would hang instead of failing.
        ADD_FAILURE() << "no menu item " << item.toStdString();
        menu->close();
    });
    poll->start();
    QContextMenuEvent event(QContextMenuEvent::Mouse, widget->rect().center(),
                            widget->mapToGlobal(widget->rect().center()));
    QApplication::sendEvent(widget, &event);
}

void clickButton(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    // The text must match exactly. A missing button fails the test, but the box is rejected all
    // the same so that its event loop ends.
    ADD_FAILURE() << "no button " << text.toStdString();
    box->reject();
}

// A shell as the program starts it, in a home folder of its own (for the "~" of paths, the
// templates folder and the trash).
class StartPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        home = test::homeDir() + "/start-" + name;
        QDir().mkpath(home + "/Documents");
        oldHome = qgetenv("HOME");
        oldData = qgetenv("XDG_DATA_HOME");
        // Switched before the shell is built, so that paths it derives from these variables
        // already lie in the test's folder.
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
        // Recent PDFs are kept in the shared settings, not in the test's own settings file, so
        // they are cleared by hand here and again in TearDown.
        Settings::shared().remove("recentPDFs");
        settings = std::make_unique<Settings>(home + "/settings.json");
        shell = std::make_unique<ShellServices>(*settings);
        // Blank documents and edits are dropped without a question, so closing a tab cannot stop
        // at a modal box that no test answers.
        shell->controller().setCloseDecider(
            [](OpenDocument&) { return DocumentController::CloseDecision::DontSave; });
        shell->installNewTabHandler(); // as the launch does
    }
    void TearDown() override
    {
        // The shell goes first, while the test's HOME and XDG_DATA_HOME are still in force; they
        // are put back only after it.
        shell.reset();
        Settings::shared().remove("recentPDFs");
        qputenv("HOME", oldHome);
        qputenv("XDG_DATA_HOME", oldData);
    }

    QString pdf(const QString& name, int pages = 1)
    {
        const QString path = home + "/Documents/" + name;
        PdfBuilder().addNumberedPages(pages).writeTo(path);
        return path;
    }
    QString picture(const QString& name)
    {
        const QString path = home + "/" + name;
        QImage image(40, 30, QImage::Format_RGB32);
        // The format follows from the extension of the name, so the same helper writes both the
        // PNG and the JPEG.
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    static StartPage* startPage(DocumentWindow* window)
    {
        // Null for no window as well as for a current tab of another kind, which lets callers poll
        // it with QTRY_VERIFY.
        return window ? qobject_cast<StartPage*>(window->tabs()->currentWidget()) : nullptr;
    }
    StartPage* onlyStartPage()
    {
        StartPage* found = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            for (StartPage* page : top->findChildren<StartPage*>()) {
                // Every top-level widget is searched, so a page in any window counts. A second
                // page fails the test; with none the result is null, which callers check.
                EXPECT_FALSE(found) << "more than one start page";
                found = page;
            }
        }
        return found;
    }
    static DocumentWindow* windowOf(QWidget* page)
    {
        return qobject_cast<DocumentWindow*>(page->window());
    }
    static QAbstractButton* tile(StartPage* page, const QString& title)
    {
        // Looks up the object name, which is the same as the visible title, so the ellipsis in a
        // title has to be given as that single character.
        return page->findChild<QAbstractButton*>(title);
    }
    // A real drop of files on the drop zone.
    static void drop(StartPage* page, const QStringList& paths)
    {
        QWidget* zone = page->findChild<QWidget*>("dropZone");
        // A fatal assertion in a helper returns from the helper only; the calling test carries on.
        ASSERT_TRUE(zone);
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        const QPoint at = zone->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The enter event has to precede the drop, as in a real drag. sendEvent delivers at once,
        // so the highlight can be checked without waiting: on after the enter, off after the drop.
        QApplication::sendEvent(zone, &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_TRUE(page->isDragOver());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &dropped);
        EXPECT_TRUE(dropped.isAccepted());
        EXPECT_FALSE(page->isDragOver());
    }

    QString home;
    QByteArray oldHome, oldData;
    // Declared before the shell that is built on it, so it is destroyed after the shell.
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ShellServices> shell;
};

} // namespace

TEST_F(StartPageTest, WithNothingElseToOfferOnlyTheHeaderAndTheDropZoneShowInACentredWindow)
{
    shell->delegate().newWindowForTab();
    StartPage* page = onlyStartPage();
    ASSERT_TRUE(page);
    DocumentWindow* window = windowOf(page);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "New Tab");
    EXPECT_EQ(window->tabs()->tabText(0), "New Tab");
    EXPECT_EQ(page->findChild<QLabel*>("title")->text(), "What would you like to open?");
    EXPECT_TRUE(page->findChild<QWidget*>("dropZone")->isVisible());
    EXPECT_FALSE(page->findChild<QWidget*>("templates")->isVisible());
    EXPECT_FALSE(page->findChild<QWidget*>("phone")->isVisible());
    // The recent section is not there at all when it has nothing to show, whereas the templates
    // and phone sections exist but are hidden.
    EXPECT_FALSE(page->findChild<QWidget*>("recent"));
    for (const char* title : {"Open a PDF…", "New blank PDF", "From a screenshot", "PDF from pictures…"})
        EXPECT_TRUE(tile(page, title)) << title;

    // No document window to join: a window of its own, 1320 × 860 as far as the screen's free
    // area has room, in the middle of the screen.
    const QRect area = window->screen()->availableGeometry();
    // The frame's extra size is taken off the free area, as size() leaves out the frame. With a
    // 1280 × 800 area and a frame adding 2 × 30, the room is 1278 × 770, and boundedTo picks the
    // smaller value per dimension: 1278 × 770 is expected.
    const QSize room = area.size() - (window->frameGeometry().size() - window->size());
    EXPECT_EQ(window->size(), QSize(1320, 860).boundedTo(room));
    EXPECT_TRUE(area.contains(window->frameGeometry()));
    // Integer centres can differ by a pixel through rounding, so one pixel in one direction is
    // allowed.
    EXPECT_LE((window->frameGeometry().center() - area.center()).manhattanLength(), 1);
}

TEST_F(StartPageTest, TheTabBarsPlusJoinsTheKeyWindowAndTheSettingsWindowIsPassedOver)
{
    shell->openDocument(pdf("Report.pdf"));
    DocumentWindow* window = shell->windows().windows().first();
    // Activation comes from the window system with a delay, and the new tab goes by the active
    // window, so the test waits for it.
    QTRY_COMPARE(QApplication::activeWindow(), window);

    // The "+" of the tab bar, as the person clicks it.
    auto* plus = qobject_cast<QToolButton*>(window->tabs()->cornerWidget(Qt::TopRightCorner));
    ASSERT_TRUE(plus);
    plus->click();
    QTRY_VERIFY(startPage(window));
    EXPECT_EQ(window->tabCount(), 2);
    EXPECT_EQ(window->tabs()->currentIndex(), 1);
    EXPECT_EQ(window->windowTitle(), "New Tab");
    EXPECT_FALSE(window->currentView()); // the document menus have nothing to act on
    EXPECT_EQ(shell->windows().allViews().size(), 1); // not a document, nor in the session

    // The settings window in front has no tab group: the tab goes to the document window.
    shell->performCommand(Command::settings, nullptr);
    // While focus moves over, no window may be active. Null also differs from the document window,
    // so it is ruled out first.
    QTRY_VERIFY(QApplication::activeWindow() && QApplication::activeWindow() != window);
    shell->openNewTab();
    EXPECT_EQ(window->tabCount(), 3);
    EXPECT_EQ(shell->windows().windows().size(), 1);
    QTRY_COMPARE(QApplication::activeWindow(), window);

    // All document windows minimised: none is on screen to join.
    window->showMinimized();
    QTRY_VERIFY(window->isMinimized());
    shell->openNewTab();
    ASSERT_EQ(shell->windows().windows().size(), 2);
    DocumentWindow* own = shell->windows().windows().first();
    EXPECT_NE(own, window);
    EXPECT_TRUE(startPage(own));
    EXPECT_EQ(own->size(), window->size()); // the same default, from the same screen
    EXPECT_LE((own->frameGeometry().center() - own->screen()->availableGeometry().center()).manhattanLength(), 1);
}

TEST_F(StartPageTest, DroppedPicturesBecomeOnePDFThenThePDFOpensThenTheTabCloses)
{
    shell->openNewTab();
    QPointer<StartPage> page = onlyStartPage();
    ASSERT_TRUE(page);
    DocumentWindow* window = windowOf(page);
    QSignalSpy done(page.data(), &StartPage::done);
    QString question;
    // Minus one tells a question that never came from one that came with no document open.
    qsizetype openAtQuestion = -1;
    answerNext<QMessageBox>([&](QMessageBox* box) {
        question = box->text();
        openAtQuestion = shell->controller().documents().size();
        EXPECT_EQ(done.count(), 0);
        clickButton(box, "Cancel");
    });
    const QString report = pdf("Report.PDF"); // an extension in capitals is a PDF all the same
    // Only the two pictures count for the question, though the PDF stands between them. The last
    // path names a file that was never created, and it must not stop the others.
    drop(page, {picture("a.png"), report, picture("b.jpg"), home + "/no-extension"});
    // One drop gives one done, however many files it held. The question is answered while this
    // waits.
    QTRY_COMPARE(done.count(), 1);
    EXPECT_EQ(question, "Make a PDF from these 2 pictures?");
    EXPECT_EQ(openAtQuestion, 0);
    ASSERT_EQ(shell->controller().documents().size(), 1);
    // The document reports its path with symbolic links resolved, so the expected path is resolved
    // too.
    EXPECT_EQ(shell->controller().documents().first()->filePath(), QFileInfo(report).canonicalFilePath());
    // The document came up beside the start tab, which then went.
    EXPECT_EQ(shell->windows().windowOf(shell->windows().allViews().first()), window);
    QTRY_VERIFY_WITH_TIMEOUT(page.isNull(), 10000);
    EXPECT_EQ(window->tabCount(), 1);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(StartPageTest, ATextFileAloneOpensNothingButTheTabIsStillDone)
{
    shell->openNewTab();
    QPointer<StartPage> page = onlyStartPage();
    ASSERT_TRUE(page);
    QPointer<DocumentWindow> window = windowOf(page);
    QSignalSpy done(page.data(), &StartPage::done);
    QFile text(home + "/notes.txt");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("notes");
    text.close();
    drop(page, {text.fileName()});
    QTRY_COMPARE(done.count(), 1);
    EXPECT_TRUE(shell->controller().documents().isEmpty());
    // Its window held nothing else, so it goes with the tab.
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 10000);
}

TEST_F(StartPageTest, ACancelledPicturesPanelKeepsTheTab)
{
    shell->openNewTab();
    StartPage* page = onlyStartPage();
    ASSERT_TRUE(page);
    QSignalSpy done(page, &StartPage::done);
    bool asked = false;
    answerNext<QFileDialog>([&](QFileDialog* panel) {
        asked = true;
        panel->reject();
    });
    // The panel is modal: the click returns once it has been answered.
    tile(page, "PDF from pictures…")->click();
    // Shows that the panel really came up; without it, a click that did nothing would pass the
    // checks below.
    EXPECT_TRUE(asked);
    EXPECT_EQ(done.count(), 0);
    EXPECT_EQ(onlyStartPage(), page);
}

TEST_F(StartPageTest, ATabClosedBeforeItsDelayLeavesTheLaterCloseNothingToDo)
{
    shell->openDocument(pdf("Report.pdf"));
    DocumentWindow* window = shell->windows().windows().first();
    shell->openNewTab();
    QPointer<StartPage> first = startPage(window);
    ASSERT_TRUE(first);
    tile(first, "New blank PDF")->click(); // done: the tab is to close 0.8 s from now
    ASSERT_EQ(shell->controller().documents().size(), 2);
    // The close request carries an index, so the tab's present position is looked up; indexOf
    // gives -1 if the tab has gone.
    const int index = window->tabs()->indexOf(first);
    ASSERT_GE(index, 0);
    emit window->tabs()->tabCloseRequested(index); // the person is quicker
    QTRY_VERIFY(first.isNull());
    EXPECT_EQ(window->tabCount(), 2);

    // A later start tab's close comes after the first one's would have.
    shell->openNewTab();
    QPointer<StartPage> second = startPage(window);
    ASSERT_TRUE(second);
    tile(second, "New blank PDF")->click();
    QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), 10000);
    // Report.pdf and the two blank documents. By now the first page's delayed close has come due
    // as well; had it hit another tab, fewer than three would be left.
    EXPECT_EQ(window->tabCount(), 3);
    EXPECT_EQ(shell->windows().allViews().size(), 3);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(StartPageTest, ARecentPDFShowsItsPageAndOpensFromThePage)
{
    const QString report = pdf("Report.pdf");
    // Noted before the tab opens, because the page's recent list is checked below without waiting.
    noteRecentPDF(QUrl::fromLocalFile(report));
    shell->openNewTab();
    QPointer<StartPage> page = onlyStartPage();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->recent().size(), 1);
    auto* item = page->findChild<QAbstractButton*>("recentItem");
    ASSERT_TRUE(item);
    // The path shortens to "~" because SetUp made the test's folder the home folder.
    EXPECT_EQ(item->toolTip(), plainToolTip("~/Documents/Report.pdf"));
    EXPECT_EQ(item->findChild<QLabel*>("folder")->text(), "Documents");
    ASSERT_EQ(item->actions().size(), 1);
    EXPECT_EQ(item->actions().first()->text(), "Show in Folder");
    // The page is drawn on a worker once the item is on screen: "Page 1" in black on white.
    QTRY_VERIFY([&] {
        const QImage shot = item->grab().toImage();
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 60)
                    return true;
        return false;
    }());

    QSignalSpy done(page.data(), &StartPage::done);
    item->click();
    EXPECT_EQ(done.count(), 1);
    ASSERT_EQ(shell->controller().documents().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(page.isNull(), 10000);
}

TEST_F(StartPageTest, DeletingATemplateAsksFirstAndMovesItToTheTrash)
{
    const QString folder = Templates::templatesFolder();
    PdfBuilder().addNumberedPages(1).writeTo(folder + "/Invoice.pdf");
    shell->openNewTab();
    StartPage* page = onlyStartPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->findChild<QWidget*>("templates")->isVisible());
    auto* button = page->findChild<QPushButton*>("template");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), "Invoice");

    // Two timers now wait side by side without getting in each other's way: this one looks for a
    // modal message box, the one for the menu looks for an active popup.
    answerNext<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->text(), "Delete the template “Invoice”?");
        clickButton(box, "Cancel");
    });
    chooseFromContextMenu(button, "Delete Template");
    EXPECT_TRUE(QFileInfo::exists(folder + "/Invoice.pdf"));

    // The button whose menu asked goes while its own menu is still on the way out.
    answerNext<QMessageBox>([](QMessageBox* box) { clickButton(box, "Move to Trash"); });
    chooseFromContextMenu(button, "Delete Template");
    EXPECT_FALSE(QFileInfo::exists(folder + "/Invoice.pdf"));
    // The home trash keeps its files under Trash/files in XDG_DATA_HOME, so the deleted template
    // lands inside the test's folder.
    EXPECT_TRUE(QFileInfo::exists(home + "/data/Trash/files/Invoice.pdf"));
    EXPECT_FALSE(page->findChild<QWidget*>("templates")->isVisible());
}

namespace {

// The phone section against the local cloud emulator, with an inbox of the test's own.
class StartPagePhoneTest : public test::EmulatorTest {
protected:
    void SetUp() override
    {
        EmulatorTest::SetUp();
        token = test::emulatorAccessToken();
        ASSERT_TRUE(token);
        // The emulator may still hold uploads from an earlier test, and the file count below needs
        // an empty start.
        emulator().control("POST", "phone/clear", "{}");
        settings = std::make_unique<Settings>(dir.filePath("settings.json"));
        // A connection name that was never registered gives a disconnected bus, so notifications
        // cannot reach a real desktop; the fallback takes them instead.
        center = std::make_unique<UserNotificationCenter>(QDBusConnection(QStringLiteral("none")));
        center->setFallback([](const UserNotification&) { return true; });
        PhoneInbox::Hooks hooks;
        // The hooks read the fixture's members through this when they are called, so the fixture
        // must outlive the inbox; the inbox is the last member and is destroyed first.
        hooks.bearer = [this]() -> QCoro::Task<std::optional<QString>> { co_return token; };
        hooks.folder = [this] { return dir.filePath("phone"); };
        inbox = std::make_unique<PhoneInbox>(*settings, *center, hooks);
    }
    void upload(int minute)
    {
        // The minute sets both name and time, so a higher number is a newer file: 3 gives "Scan
        // 3.pdf" created at 10:03, padded to two digits. It has to stay within 0 to 59 to be a
        // valid time.
        const nlohmann::json body = {
            {"name", QStringLiteral("Scan %1.pdf").arg(minute).toStdString()},
            {"createdAt", QStringLiteral("2026-03-01T10:%1:00Z").arg(minute, 2, 10, QLatin1Char('0')).toStdString()},
            {"text", "%PDF-1.4"},
            {"folder", "From iPhone"}};
        emulator().control("POST", "phone/upload", QByteArray::fromStdString(body.dump()));
    }

    QTemporaryDir dir;
    std::optional<QString> token;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<UserNotificationCenter> center;
    std::unique_ptr<PhoneInbox> inbox;
};

} // namespace

TEST_F(StartPagePhoneTest, SixPhoneFilesArrivingWhileThePageIsOpenShowTheNewestFour)
{
    StartPage page({}, {}, *inbox);
    page.show();
    QWidget* section = page.findChild<QWidget*>("phone");
    EXPECT_FALSE(section->isVisible());

    for (int minute = 1; minute <= 6; ++minute)
        upload(minute);
    // Runs the event loop until the refresh has finished. The section is checked right after it,
    // so the page must have followed the inbox by then.
    QCoro::waitFor(inbox->refresh());
    ASSERT_EQ(inbox->files().size(), 6u);
    EXPECT_TRUE(section->isVisible());
    QStringList shown;
    for (QPushButton* button : section->findChildren<QPushButton*>("phoneFile"))
        shown << button->accessibleName();
    // The six files date from 10:01 to 10:06, so the newest four are 6, 5, 4 and 3. They were
    // uploaded oldest first, so this order cannot come from the order of upload alone.
    EXPECT_EQ(shown, (QStringList{"Scan 6.pdf", "Scan 5.pdf", "Scan 4.pdf", "Scan 3.pdf"}));
}
