#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "app/LaunchRequest.h"
#include "app/MenuBarExtra.h"
#include "app/MenuBarPanel.h"
#include "app/PDFAppDelegate.h"
#include "app/SavePill.h"
#include "app/ShellServices.h"
#include "app/WelcomeWindow.h"
#include "canvas/PageView.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "document/UndoManager.h"
#include "document/UnsavedDocuments.h"
#include "fixtures/PdfBuilder.h"
#include "mcp/MCPServer.h"
#include "pdf/Document.h"
#include "pdf/PageForms.h"
#include "platform/AppPaths.h"
#include "platform/Settings.h"
#include "platform/ScreenCapture.h"
#include "platform/TemporaryFiles.h"
#include "support/TestEnvironment.h"
#include "system/AppHooks.h"
#include "system/KeptOriginals.h"
#include "utilities/Templates.h"
#include "window/DropChoicePanel.h"
#include "support/QtWaits.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

class ShellServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_dir = test::homeDir() + "/shell-" + name;
        QDir().mkpath(m_dir);
        m_settings = std::make_unique<Settings>(m_dir + "/settings.json");
        QDir(UnsavedDocuments::folder()).removeRecursively();
        startShell();
    }
    void TearDown() override
    {
        m_decision = DocumentController::CloseDecision::DontSave;
        m_shell.reset();
        QDir(UnsavedDocuments::folder()).removeRecursively();
    }
    // A new run of the program, with the same settings and data folder.
    void startShell()
    {
        m_shell.reset();
        m_shell = std::make_unique<ShellServices>(*m_settings);
        m_shell->controller().setCloseDecider([this](OpenDocument& d) {
            m_asked << d.displayName();
            return m_decision;
        });
    }

    QString makePDF(const QString& name, int pages = 2)
    {
        const QString path = m_dir + "/" + name;
        PdfBuilder().addNumberedPages(pages).writeTo(path);
        return path;
    }
    int tabsIn(int window) const { return m_shell->windows().windows().at(window)->tabCount(); }

    QString m_dir;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<ShellServices> m_shell;
    QStringList m_asked;
    DocumentController::CloseDecision m_decision = DocumentController::CloseDecision::Cancel;
};

} // namespace

TEST_F(ShellServicesTest, ANewDocumentIsOneA4PageInAWindowOfItsOwnSize)
{
    m_shell->newDocument();
    const QList<DocumentView*> views = m_shell->windows().allViews();
    ASSERT_EQ(views.size(), 1);
    const pdf::Document& pdf = views.first()->document()->file()->pdf();
    ASSERT_EQ(pdf.pageCount(), 1);
    EXPECT_EQ(pdf.page(0).mediaBox().size(), QSizeF(595, 842));
    EXPECT_FALSE(views.first()->document()->file()->originalSha256());
    // The page view fills the window's content and shows that document.
    EXPECT_EQ(views.first()->pageView()->pageCount(), 1);
    DocumentWindow* window = m_shell->windows().windows().first();
    EXPECT_EQ(window->size(), QSize(1320, 860));
    EXPECT_EQ(window->minimumSize(), QSize(1120, 680));
}

TEST_F(ShellServicesTest, DocumentsJoinTheFrontWindowAsTabsUnlessOpenInTabsIsFalse)
{
    m_shell->openDocument(makePDF("a.pdf"));
    m_shell->openDocument(makePDF("b.pdf"));
    ASSERT_EQ(m_shell->windows().windows().size(), 1);
    EXPECT_EQ(tabsIn(0), 2);
    // The tab count reaches each document's state on a 0.5 s tick (later on a busy machine).
    const auto counted = [this] {
        for (DocumentView* view : m_shell->windows().allViews())
            if (view->tabCount() != 2)
                return false;
        return true;
    };
    for (int waited = 0; !counted() && waited < 5000; waited += 50)
        QTest::qWait(50);
    for (DocumentView* view : m_shell->windows().allViews())
        EXPECT_EQ(view->tabCount(), 2);

    // Opening an open file brings its tab forward instead of a second copy.
    m_shell->openDocument(m_dir + "/a.pdf");
    EXPECT_EQ(tabsIn(0), 2);
    EXPECT_EQ(m_shell->windows().windows().first()->currentView()->document()->filePath(),
              QFileInfo(m_dir + "/a.pdf").canonicalFilePath());

    m_settings->setValue("openInTabs", false);
    m_shell->openDocument(makePDF("c.pdf"));
    EXPECT_EQ(m_shell->windows().windows().size(), 2);
    // Anything but a stored Boolean false means tabs again.
    m_settings->remove("openInTabs");
    m_settings->setValue("openInTabs", "false");
    m_shell->openDocument(makePDF("d.pdf"));
    EXPECT_EQ(m_shell->windows().windows().size(), 2);
}

TEST_F(ShellServicesTest, ATabMovesToItsOwnWindowAndAllWindowsMergeBack)
{
    m_shell->openDocument(makePDF("a.pdf"));
    m_shell->openDocument(makePDF("b.pdf"));
    m_shell->openDocument(makePDF("c.pdf"));
    DocumentWindows& windows = m_shell->windows();
    DocumentView* b = windows.allViews().at(1);
    windows.moveTabToNewWindow(b);
    ASSERT_EQ(windows.windows().size(), 2);
    EXPECT_EQ(windows.windowOf(b)->tabCount(), 1);
    EXPECT_EQ(windows.allViews().size(), 3);

    windows.mergeAllWindows();
    QCoreApplication::processEvents();
    ASSERT_EQ(windows.windows().size(), 1);
    EXPECT_EQ(tabsIn(0), 3);
}

TEST_F(ShellServicesTest, QuittingRecordsTheSessionFirstAndNeverLosesEdits)
{
    const QString a = makePDF("a.pdf"), b = makePDF("b.pdf");
    m_shell->openDocument(a);
    m_shell->newDocument();
    m_shell->openDocument(b);
    m_settings->setValue("autosave", false);
    for (DocumentView* view : m_shell->windows().allViews())
        view->document()->setChangeCount(1); // every document has unsaved edits

    // Cancel keeps everything open; the session was recorded all the same, without the
    // untitled document.
    m_decision = DocumentController::CloseDecision::Cancel;
    EXPECT_FALSE(m_shell->quit());
    EXPECT_EQ(m_settings->stringList("lastSession"),
              QStringList({QFileInfo(a).canonicalFilePath(), QFileInfo(b).canonicalFilePath()}));
    EXPECT_EQ(m_asked, QStringList{"a.pdf"});
    EXPECT_EQ(m_shell->windows().allViews().size(), 3);

    // With autosave on, files are saved in place without a question; only the untitled one asks.
    m_asked.clear();
    m_settings->setValue("autosave", true);
    m_decision = DocumentController::CloseDecision::DontSave;
    EXPECT_TRUE(m_shell->quit());
    EXPECT_EQ(m_asked, QStringList{"Untitled"});
    EXPECT_TRUE(m_shell->windows().allViews().isEmpty());
}

// The clipboard's picture opens as an untitled document: the file it was made in, in the
// temporary folder the desktop clears at logout, is gone once it is open, so nothing saves into
// it. A tool's result opened from its run's folder is a new document that needs the file no
// longer: the folder goes with the tools sheet while the window stays whole.
TEST_F(ShellServicesTest, AFileMadeInTheTemporaryFolderIsNeverTheWindowsFile)
{
    m_settings->setValue("autosave", true);
    m_decision = DocumentController::CloseDecision::DontSave;
    const QString folder = QFileInfo(AppPaths::privateTempDir()).canonicalFilePath();
    const QStringList before = QDir(folder).entryList(QDir::Files);
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QApplication::clipboard()->setImage(picture);
    m_shell->newPDFFromSelection();
    ASSERT_EQ(m_shell->windows().allViews().size(), 1);
    DocumentView* view = m_shell->windows().allViews().first();
    EXPECT_FALSE(view->document()->hasFile());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), before);
    view->state()->rotatePages({0}, 90);
    m_shell->windows().windowOf(view)->close();
    EXPECT_TRUE(m_shell->windows().allViews().isEmpty());
    EXPECT_EQ(m_asked.size(), 1); // an untitled document with content is asked about

    const QString result = folder + "/Parvel-Result01/result.pdf";
    QDir().mkpath(QFileInfo(result).absolutePath());
    PdfBuilder().addNumberedPages(3).writeTo(result);
    m_shell->delegate().openDocuments({result});
    ASSERT_EQ(m_shell->windows().allViews().size(), 1);
    view = m_shell->windows().allViews().first();
    EXPECT_TRUE(view->document()->filePath().isEmpty());
    ASSERT_TRUE(QDir(QFileInfo(result).absolutePath()).removeRecursively());
    EXPECT_EQ(view->state()->pageCount(), 3);
    const QString kept = m_dir + "/kept.pdf";
    ASSERT_TRUE(m_shell->controller().saveAs(view->document(), kept));
    EXPECT_EQ(pdf::Document::open(kept).pageCount(), 3);
}

// "parvel --new-from-selection": the copied text opens as the untitled "Selection", and the file
// it was made in is gone once it is open.
TEST_F(ShellServicesTest, TheSelectionVerbOpensAnUntitledSelection)
{
    m_settings->setValue("autosave", false);
    m_decision = DocumentController::CloseDecision::DontSave;
    const QString folder = AppPaths::privateTempDir();
    const auto made = [&folder] {
        return QDir(folder).entryList({"Selection *.pdf"}, QDir::Files);
    };
    LaunchRequest request;
    request.verb = LaunchRequest::Verb::NewFromSelection;
    QApplication::clipboard()->setText("Words copied from another program");
    m_shell->delegate().handle(request);
    ASSERT_EQ(m_shell->windows().allViews().size(), 1);
    DocumentView* view = m_shell->windows().allViews().first();
    EXPECT_TRUE(view->document()->filePath().isEmpty());
    EXPECT_EQ(view->document()->displayName(), "Selection");
    EXPECT_EQ(view->state()->pageCount(), 1);
    EXPECT_TRUE(made().isEmpty());
    m_shell->windows().windowOf(view)->close();

    // Nothing copied: nothing opens.
    QApplication::clipboard()->clear();
    m_shell->delegate().handle(request);
    EXPECT_TRUE(m_shell->windows().allViews().isEmpty());
}

TEST_F(ShellServicesTest, RestoringTheSessionOpensOnlyFilesThatStillExist)
{
    const QString a = makePDF("a.pdf");
    m_settings->setValue("lastSession", QStringList{a, m_dir + "/gone.pdf"});
    m_shell->restoreLastSession();
    ASSERT_EQ(m_shell->controller().documents().size(), 1);
    EXPECT_EQ(m_shell->controller().documents().first()->filePath(), QFileInfo(a).canonicalFilePath());

    // Not when documents are already open, nor when the person turned it off.
    m_settings->setValue("lastSession", QStringList{makePDF("b.pdf")});
    m_shell->restoreLastSession();
    EXPECT_EQ(m_shell->controller().documents().size(), 1);
}

TEST_F(ShellServicesTest, ACompressRequestOpensTheToolInItsFilesWindowOnly)
{
    const QString a = makePDF("a.pdf");
    QStringList tools;
    m_shell->delegate().compressWithParvel({m_dir + "/missing.pdf", a});
    ASSERT_EQ(m_shell->windows().allViews().size(), 1);
    DocumentView* view = m_shell->windows().allViews().first();
    QSignalSpy requested(view->state(), &DocState::showToolsChanged);
    EXPECT_TRUE(requested.wait(2000));
    EXPECT_TRUE(view->state()->showTools());
    EXPECT_EQ(view->state()->toolToOpen(), QString("compress-pdf"));
    EXPECT_FALSE(m_settings->contains("pendingTool")); // the missing file's request went too
}

TEST_F(ShellServicesTest, CombineWritesTheSourcesPagesInOrderAndSkipsProtectedFiles)
{
    const QString a = makePDF("a.pdf", 3);
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(m_dir + "/b.png"));
    const QString c = makePDF("c.pdf", 2);
    PdfBuilder().addNumberedPages(4).writeTo(m_dir + "/locked.pdf", fixtures::Encryption{"pw", "owner"});

    m_decision = DocumentController::CloseDecision::DontSave;
    m_shell->delegate().combineIntoPDF({a, m_dir + "/b.png", m_dir + "/locked.pdf", c});
    const pdf::Document combined = pdf::Document::open(m_dir + "/Combined.pdf");
    ASSERT_EQ(combined.pageCount(), 6);
    EXPECT_EQ(combined.page(3).mediaBox().size(), QSizeF(842, 595)); // the wide picture
    EXPECT_EQ(m_shell->controller().documents().size(), 1);
}

TEST_F(ShellServicesTest, ThePanelIconFollowsItsSetting)
{
    MenuBarExtra* extra = m_shell->menuBarExtra();
    EXPECT_TRUE(extra->isInserted()); // absent means shown
    m_settings->setValue("menuBarIcon", false);
    EXPECT_FALSE(extra->isInserted());
    m_settings->setValue("menuBarIcon", true);
    EXPECT_TRUE(extra->isInserted());
}

// A PDF dropped on the tray panel opens in a window of its own; a text file beside it does not.
TEST_F(ShellServicesTest, APDFDroppedOnThePanelOpens)
{
    const QString pdf = makePDF("scan.PDF");
    QFile text(m_dir + "/letter.txt");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();
    MenuBarPanel* panel = m_shell->menuBarExtra()->panel();
    QWidget* zone = panel->findChild<QWidget*>("dropZone");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(text.fileName()), QUrl::fromLocalFile(pdf)});
    QDragEnterEvent enter(zone->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &enter);
    QDropEvent drop(zone->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &drop);
    ASSERT_EQ(m_shell->controller().documents().size(), 1);
    EXPECT_EQ(m_shell->controller().documents().first()->filePath(), pdf);
    EXPECT_EQ(m_shell->windows().windows().size(), 1);
}

namespace {

QString fieldValue(const pdf::Document& document, const QString& name)
{
    for (const auto& f : pdf::PageForms::read(document.page(0)).fields)
        if (f.name == name)
            return f.value;
    return "<missing>";
}

void clickOnPage(PageView* view, const QPointF& pagePoint)
{
    const QPoint at = view->convertPointFromPage(pagePoint, 0).toPoint();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

} // namespace

// What a person types or ticks in a form goes through the window like every other edit: one
// undo step each, an edited document (title, save pill), a question before closing, and a save
// in place once autosave is on.
TEST_F(ShellServicesTest, FillingInAFormIsAnEditOfTheWindowsDocument)
{
    const QString path = m_dir + "/form.pdf";
    fixtures::PageSpec page;
    page.annotations = {fixtures::Annotation::textField({100, 600, 300, 624}, "name", "old"),
                        fixtures::Annotation::checkBox({100, 550, 120, 570}, "agree")};
    PdfBuilder().addPage(page).writeTo(path);
    m_settings->setValue("autosave", false);
    m_shell->openDocument(path);
    DocumentWindow* window = m_shell->windows().windows().first();
    DocumentView* view = window->currentView();
    ASSERT_TRUE(view);
    PageView* pages = view->pageView();
    QCoreApplication::processEvents();

    clickOnPage(pages, {200, 612});
    auto* editor = pages->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor && editor->isVisible());
    QTest::keyClicks(editor, "Ada");
    QTest::keyClick(editor, Qt::Key_Return);
    const pdf::Document& pdf = view->document()->file()->pdf();
    EXPECT_EQ(fieldValue(pdf, "name"), "Ada");
    EXPECT_EQ(view->undoManager()->undoMenuTitle(), "Undo Fill In Form");
    EXPECT_TRUE(view->document()->isDocumentEdited());
    EXPECT_TRUE(window->windowTitle().endsWith(" •"));
    view->savePill()->model().check();
    EXPECT_EQ(view->savePill()->model().status(), SaveStatus::unsaved);

    clickOnPage(pages, {104, 554});
    ASSERT_TRUE(view->undoManager()->undo()); // the tick, one step of its own
    ASSERT_TRUE(view->undoManager()->canUndo());
    EXPECT_EQ(fieldValue(pdf, "name"), "Ada");

    // Closing asks, and cancelling keeps the edit.
    m_decision = DocumentController::CloseDecision::Cancel;
    EXPECT_FALSE(m_shell->closeView(view));
    EXPECT_EQ(m_asked, QStringList{"form.pdf"});

    // With autosave on the edit reaches the file by itself.
    m_shell->controller().setAutosaveDelay(10);
    m_settings->setValue("autosave", true);
    clickOnPage(pages, {116, 566}); // far enough from the last click not to be a double click
    QTRY_VERIFY_WITH_TIMEOUT(!view->document()->isDocumentEdited(), 5000);
    EXPECT_EQ(fieldValue(pdf::Document::open(path), "name"), "Ada");
    m_decision = DocumentController::CloseDecision::DontSave;
}

TEST_F(ShellServicesTest, SideBySidePutsBothWindowsWholeOnTheScreen)
{
    m_shell->openDocument(makePDF("a.pdf"));
    m_shell->openDocument(makePDF("b.pdf"));
    DocumentWindows& windows = m_shell->windows();
    DocumentWindow* key = windows.windows().first();
    ASSERT_TRUE(windows.showSideBySide());
    ASSERT_EQ(windows.windows().size(), 2);
    DocumentWindow* partner = windows.windows().at(0) == key ? windows.windows().at(1)
                                                              : windows.windows().at(0);
    const QRect area = key->screen()->availableGeometry();
    const QPoint right(area.left() + area.width() / 2, area.top());
    QTRY_COMPARE(partner->frameGeometry().topLeft(), right);
    // Frames, title bars included, not just the windows' insides.
    EXPECT_EQ(key->frameGeometry().topLeft(), area.topLeft());
    EXPECT_EQ(key->frameGeometry().height(), area.height());
    EXPECT_EQ(partner->frameGeometry().height(), area.height());
    EXPECT_NE(key->geometry().topLeft(), area.topLeft()) << "a window without a frame proves nothing";
}

TEST_F(ShellServicesTest, TheOpenPanelStartsInTheNearestFolderThatExists)
{
    const QByteArray oldHome = qgetenv("HOME");
    const QString home = m_dir + "/home";
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_FALSE(QFileInfo::exists(documents));
    QString shown;
    QTimer::singleShot(200, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            shown = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    EXPECT_FALSE(m_shell->openWithPanel());
    qputenv("HOME", oldHome);
    EXPECT_EQ(shown, AppPaths::nearestExistingFolder(documents));
    EXPECT_TRUE(QFileInfo(shown).isDir());
}

// A program that is told to end asks nothing: it records the session and saves what autosave
// would save; an untitled document or one with autosave off cannot be saved without asking.
TEST_F(ShellServicesTest, AQuitWithoutQuestionsKeepsWhatAutosaveWould)
{
    QList<int> exits;
    m_shell->setExitHandler([&](int code) { exits << code; });
    const QString a = makePDF("a.pdf"), b = makePDF("b.pdf");
    m_shell->openDocument(a);
    m_shell->newDocument();
    for (DocumentView* view : m_shell->windows().allViews()) {
        view->state()->pdf().page(0).setRotation(90); // a change the file does not have yet
        view->document()->setChangeCount(1);
    }
    m_settings->setValue("autosave", true);
    m_shell->quitWithoutAsking();
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_TRUE(m_asked.isEmpty());
    EXPECT_EQ(m_settings->stringList("lastSession"), QStringList{QFileInfo(a).canonicalFilePath()});
    EXPECT_EQ(pdf::Document::open(a).page(0).rotation(), 90);

    m_settings->setValue("autosave", false);
    m_shell->openDocument(b);
    DocumentView* view = m_shell->windows().viewOf(m_shell->controller().documentForPath(QFileInfo(b).canonicalFilePath()));
    ASSERT_TRUE(view);
    view->state()->pdf().page(0).setRotation(90);
    view->document()->setChangeCount(1);
    m_shell->quitWithoutAsking();
    EXPECT_EQ(pdf::Document::open(b).page(0).rotation(), 0);
    EXPECT_TRUE(m_asked.isEmpty());
}

// Without the panel icon, nothing would be left to reach the program by once its last window
// closed, so it quits; closing the last document window records its documents for next time.
TEST_F(ShellServicesTest, ClosingTheLastWindowQuitsWhenThereIsNoPanelIcon)
{
    QList<int> exits;
    m_shell->setExitHandler([&](int code) { exits << code; });
    m_settings->setValue("menuBarIcon", false);
    ASSERT_FALSE(m_shell->isReachableFromPanel());

    m_shell->showWelcome();
    const QString a = makePDF("a.pdf");
    m_shell->openDocument(a);
    m_shell->welcomeWindow()->close();
    m_shell->lastWindowClosed(); // a document window is still up
    EXPECT_TRUE(exits.isEmpty());

    m_shell->windows().windows().first()->close();
    QTRY_VERIFY(m_shell->windows().windows().isEmpty());
    m_shell->lastWindowClosed();
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_EQ(m_settings->stringList("lastSession"), QStringList{QFileInfo(a).canonicalFilePath()});
}

// However a document was made and however the program ends, what the person made is asked about
// where someone can answer and kept for the next start where nobody can (a signal). A blank
// untitled document and an untouched file leave nothing behind.
TEST_F(ShellServicesTest, WhatADocumentHoldsOutlivesEveryEnding)
{
    enum class Origin { file, blank, editedBlank, screenshot, templateCopy, clipboard };
    enum class Ending { close, quit, signal };
    struct Case {
        Origin origin;
        const char* what;
        bool holdsWork; // something only a save keeps
    };
    const Case cases[] = {
        {Origin::file, "file", false},
        {Origin::blank, "blank untitled", false},
        {Origin::editedBlank, "edited untitled", true},
        {Origin::screenshot, "screenshot", true},
        {Origin::templateCopy, "template copy", true},
        {Origin::clipboard, "clipboard", true},
    };
    m_settings->setValue("autosave", true);
    const QString file = makePDF("file.pdf", 3);
    const QString templateFile = makePDF("Invoice.pdf", 2);
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ScreenCapture::setCapturer([&picture](const QString& target) { picture.save(target, "PNG"); });
    const auto make = [&](Origin origin) {
        switch (origin) {
        case Origin::file: m_shell->openDocument(file); break;
        case Origin::blank: m_shell->newDocument(); break;
        case Origin::editedBlank:
            m_shell->newDocument();
            m_shell->windows().allViews().first()->state()->rotatePages({0}, 90);
            break;
        case Origin::screenshot: m_shell->newPDFFromScreenshotCommand(); break;
        case Origin::templateCopy:
            Templates::setCopyOpener([this](const QString& path, const QString& name) {
                m_shell->controller().openCopy(path, name);
            });
            Templates::openTemplateCopy(QUrl::fromLocalFile(templateFile));
            break;
        case Origin::clipboard:
            QApplication::clipboard()->setImage(picture);
            m_shell->newPDFFromSelection();
            break;
        }
    };

    int saves = 0;
    for (const Case& c : cases) {
        for (const Ending ending : {Ending::close, Ending::quit, Ending::signal}) {
            SCOPED_TRACE(std::string(c.what) + " × " +
                         (ending == Ending::close ? "close" : ending == Ending::quit ? "quit" : "signal"));
            startShell();
            QList<int> exits;
            m_shell->setExitHandler([&](int code) { exits << code; });
            const QString savedTo = m_dir + QStringLiteral("/saved-%1.pdf").arg(++saves);
            m_shell->controller().setSaveLocationProvider([&](OpenDocument&) { return std::optional(savedTo); });
            m_asked.clear();
            make(c.origin);
            QTRY_COMPARE(m_shell->windows().allViews().size(), 1);
            DocumentView* view = m_shell->windows().allViews().first();
            const QString name = view->document()->displayName();
            const int pages = view->state()->pageCount();
            EXPECT_EQ(view->document()->hasFile(), c.origin == Origin::file);
            const QStringList asked = c.holdsWork ? QStringList{name} : QStringList{};

            switch (ending) {
            case Ending::close:
                // Saved where the person says.
                m_decision = DocumentController::CloseDecision::Save;
                EXPECT_TRUE(m_shell->closeView(view));
                EXPECT_EQ(m_asked, asked);
                EXPECT_EQ(QFileInfo::exists(savedTo), c.holdsWork);
                if (c.holdsWork)
                    EXPECT_EQ(pdf::Document::open(savedTo).pageCount(), pages);
                break;
            case Ending::quit:
                // Cancel keeps the program and the document; Don't Save lets both go.
                m_decision = DocumentController::CloseDecision::Cancel;
                EXPECT_EQ(m_shell->quit(), !c.holdsWork);
                if (c.holdsWork) {
                    EXPECT_EQ(m_shell->windows().allViews().size(), 1);
                    m_decision = DocumentController::CloseDecision::DontSave;
                    EXPECT_TRUE(m_shell->quit());
                    EXPECT_EQ(m_asked, asked + asked);
                }
                EXPECT_EQ(exits, QList<int>{0});
                EXPECT_FALSE(QFileInfo::exists(savedTo));
                break;
            case Ending::signal: m_shell->quitWithoutAsking(); EXPECT_EQ(exits, QList<int>{0}); break;
            }
            EXPECT_TRUE(m_shell->windows().allViews().isEmpty() || ending == Ending::signal);
            EXPECT_TRUE(m_asked.isEmpty() || ending != Ending::signal);
            EXPECT_EQ(UnsavedDocuments::kept().size(), ending == Ending::signal && c.holdsWork ? 1 : 0);

            // The next start opens what was kept as the untitled document it was, and the kept
            // file goes.
            startShell();
            m_settings->setValue("restoreTabs", false);
            m_shell->restoreLastSession();
            if (ending == Ending::signal && c.holdsWork) {
                ASSERT_EQ(m_shell->controller().documents().size(), 1);
                const OpenDocument* back = m_shell->controller().documents().first();
                EXPECT_FALSE(back->hasFile());
                EXPECT_EQ(back->displayName(), name);
                EXPECT_TRUE(back->isDocumentEdited());
                EXPECT_EQ(back->file()->pdf().pageCount(), pages);
            } else {
                EXPECT_TRUE(m_shell->controller().documents().isEmpty());
            }
            EXPECT_TRUE(UnsavedDocuments::kept().isEmpty());
            m_decision = DocumentController::CloseDecision::DontSave;
            EXPECT_TRUE(m_shell->closeEverything());
            m_settings->remove("restoreTabs");
        }
    }
    ScreenCapture::setCapturer({});
    Templates::setCopyOpener({});
}

// A save that fails says under the document's name that it couldn't be saved, with the reason.
// The Quit keys reach the program from that message too: it goes, and the quit asks about the
// changes still unsaved.
TEST_F(ShellServicesTest, ASaveFailureIsSaidAsSuchAndTheQuitKeysWorkFromIt)
{
    QList<int> exits;
    m_shell->setExitHandler([&](int code) { exits << code; });
    m_settings->setValue("autosave", false);
    const QString folder = m_dir + "/vanishing";
    QDir().mkpath(folder);
    PdfBuilder().addNumberedPages(1).writeTo(folder + "/a.pdf");
    m_shell->openDocument(folder + "/a.pdf");
    ASSERT_EQ(m_shell->windows().allViews().size(), 1);
    DocumentView* view = m_shell->windows().allViews().first();
    view->state()->rotatePages({0}, 90);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_FALSE(m_shell->controller().save(view->document()));

    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w);
            b && b->isVisible() && b->text() == "The document “a.pdf” couldn't be saved")
            box = b;
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->informativeText().isEmpty());

    m_decision = DocumentController::CloseDecision::DontSave;
    box->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(box));
    QTest::keyClick(box, Qt::Key_Q, Qt::ControlModifier);
    QTRY_COMPARE(exits, QList<int>{0});
    EXPECT_EQ(m_asked, QStringList{"a.pdf"});
    EXPECT_TRUE(m_shell->windows().allViews().isEmpty());
}

TEST_F(ShellServicesTest, TheWelcomeAndSettingsWindowsCarryTheMenuBar)
{
    WelcomeWindow* welcome = m_shell->welcomeWindow();
    ASSERT_TRUE(welcome->menuBar());
    QHash<QString, QAction*> items;
    for (QAction* menu : welcome->menuBar()->actions())
        for (QAction* item : menu->menu()->actions())
            items.insert(item->text(), item);
    ASSERT_TRUE(items.contains("Settings…") && items.contains("Quit Parvel") &&
                items.contains("Open…") && items.contains("Print…"));
    EXPECT_TRUE(items["Settings…"]->isEnabled());
    EXPECT_TRUE(items["Quit Parvel"]->isEnabled());
    EXPECT_TRUE(items["Open…"]->isEnabled());
    EXPECT_FALSE(items["Print…"]->isEnabled()); // needs a document
    // The content keeps its size below the bar.
    welcome->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(welcome->height(), 440 + welcome->menuBar()->height());

    items["Settings…"]->trigger();
    QWidget* settings = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Settings")
            settings = w;
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->findChild<QMenuBar*>());
    // Where this desktop gives no program a shortcut of its own, the switch says so.
    EXPECT_EQ(settings->findChild<QCheckBox*>("globalHotKey")->isEnabled(),
              AppHooks::isGlobalHotKeyAvailable());
    EXPECT_EQ(settings->findChild<QLabel*>("newTabCommand") != nullptr,
              !AppHooks::isGlobalHotKeyAvailable());
    settings->close();
    welcome->close();
}

// The title bar holds "About Parvel" beside its buttons only when the box is wide enough.
TEST_F(ShellServicesTest, TheAboutBoxIsWideEnoughForItsTitle)
{
    int width = 0, needed = 0;
    QString title, version;
    // Ends with the test: a box that never came must not have the timer fire in a later test.
    QObject scope;
    QTimer::singleShot(200, &scope, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            version = box->informativeText();
            width = box->width();
            needed = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(title) + 150;
            box->accept();
        }
    });
    m_shell->performCommand(Command::about, nullptr);
    EXPECT_EQ(title, "About Parvel");
    EXPECT_TRUE(version.startsWith("Version ")) << version.toStdString();
    EXPECT_GE(width, needed);
}

TEST_F(ShellServicesTest, SeveralPDFsAtOnceAskFirstAndOpenAsThePersonChooses)
{
    const QString a = makePDF("a.pdf", 3), b = makePDF("b.pdf", 1), c = makePDF("c.pdf", 2);
    m_shell->delegate().openDocuments({a});
    EXPECT_EQ(m_shell->dropChoice(), nullptr);
    EXPECT_EQ(m_shell->windows().allViews().size(), 1);

    m_shell->delegate().openDocuments({b, c});
    DropChoiceView* first = m_shell->dropChoice();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->files().size(), 2);
    EXPECT_EQ(m_shell->windows().allViews().size(), 1); // nothing more opened yet

    // A newer request replaces the panel.
    m_shell->delegate().openDocuments({c, b});
    DropChoiceView* panel = m_shell->dropChoice();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->files().first().path, c);
    EXPECT_EQ(panel->files().first().pages, 2);

    // Separate windows, even though documents otherwise join the front window as tabs.
    panel->openInWindows();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(m_shell->windows().windows().size(), 3);
    EXPECT_FALSE(m_shell->windows().tabbingOverride().has_value());
}

TEST_F(ShellServicesTest, OpenInTabsGathersThePDFsInOneWindowAndAMergeOpensTheResult)
{
    m_settings->setValue("openInTabs", false);
    const QString a = makePDF("a.pdf", 2), b = makePDF("b.pdf", 1);
    m_shell->delegate().openDocuments({a, b});
    m_shell->dropChoice()->openInTabs();
    ASSERT_EQ(m_shell->windows().windows().size(), 1);
    EXPECT_EQ(tabsIn(0), 2);
    EXPECT_FALSE(m_shell->windows().tabbingOverride().has_value());

    m_shell->delegate().openDocuments({b, a});
    m_shell->dropChoice()->merge();
    const QString merged = m_dir + "/b (merged).pdf";
    ASSERT_TRUE(QFileInfo::exists(merged));
    EXPECT_EQ(m_shell->controller().documentForPath(merged)->file()->pdf().pageCount(), 3);
    EXPECT_FALSE(m_shell->dropChoice()->isVisible());
}

// An AI app that started the program hidden talks to it through approval alerts only; closing
// one is closing the last window, and must not end the session under it.
TEST(ShellServicesAIApps, AnOpenAIAppConnectionKeepsTheProgramUntilItEnds)
{
    const QString dir = test::homeDir() + "/shell-ai-apps";
    QDir().mkpath(dir);
    Settings settings(dir + "/settings.json");
    settings.setValue("menuBarIcon", false);
    ShellServices shell(settings);
    QList<int> exits;
    shell.setExitHandler([&](int code) { exits << code; });
    shell.startMCPListener();

    const QUuid connection = QUuid::createUuid();
    MCPServer::shared().connectionOpened(connection);
    QMessageBox alert(QMessageBox::Warning, "Parvel", "Save over “a.pdf”?");
    alert.show();
    alert.close();
    shell.lastWindowClosed();
    QCoreApplication::processEvents();
    EXPECT_TRUE(exits.isEmpty());

    MCPServer::shared().forgetClient(connection);
    QTRY_COMPARE(exits, QList<int>{0});
}

namespace {

// The file as first opened is kept, the menu item comes alive, and the revert's alert puts
// the whole document back as one step that Undo takes back.
TEST_F(ShellServicesTest, RevertToOriginalBringsBackTheFirstOpening)
{
    const QString path = makePDF("kept.pdf", 2);
    m_shell->openDocument(path);
    ASSERT_EQ(m_shell->windows().allViews().size(), 1);
    DocumentView* view = m_shell->windows().allViews().first();
    DocumentWindow* window = m_shell->windows().windows().first();
    window->show();
    DocState* state = view->state();
    ASSERT_TRUE(QTest::qWaitFor([&] { return KeptOriginals::hasOriginal(state->fileURL()); }, 10000));
    EXPECT_TRUE(m_shell->commands().isEnabled(Command::revertToOriginal, state));

    state->deletePages({0});
    ASSERT_EQ(state->pageCount(), 1);
    QString message;
    QObject scope; // the timer ends with the test, should the box never come
    QTimer::singleShot(100, &scope, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            message = box->text() + "|" + box->informativeText();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == "Revert to Original")
                    button->click();
        }
    });
    m_shell->performCommand(Command::revertToOriginal, window);
    EXPECT_EQ(message, "Go back to the original?|The PDF goes back to how it was the first time "
                       "you opened it in Parvel. Undo (Ctrl+Z) can still bring your changes back.");
    EXPECT_EQ(state->pageCount(), 2);
    EXPECT_EQ(view->undoManager()->undoActionName(), "Revert to Original");
    view->undoManager()->undo();
    EXPECT_EQ(state->pageCount(), 1);
}

TEST_F(ShellServicesTest, WhatsNewAppearsAfterAnUpdateOnly)
{
    auto whatsNew = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "whatsNew" && w->isVisible())
                return qobject_cast<QMessageBox*>(w);
        return static_cast<QMessageBox*>(nullptr);
    };
    m_shell->showWhatsNewIfUpdated();
    EXPECT_EQ(whatsNew(), nullptr); // a first run
    m_settings->setValue("seenVersion", "0.0.1-older");
    m_shell->showWhatsNewIfUpdated();
    QMessageBox* box = whatsNew();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith("What's new in Parvel "));
    EXPECT_EQ(box->informativeText().count("• "), 7);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), "Great");
    box->buttons().first()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return whatsNew() == nullptr; }, 5000));
    m_shell->showWhatsNewIfUpdated();
    EXPECT_EQ(whatsNew(), nullptr);
}

} // namespace

namespace {

TEST_F(ShellServicesTest, ReopenClosedTabBringsBackTheClosedDocument)
{
    const QString a = makePDF("a.pdf");
    m_shell->openDocument(a);
    DocumentWindow* window = m_shell->windows().windows().first();
    window->show();
    DocumentView* view = m_shell->windows().allViews().first();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->state()->fileURL().has_value(); }, 10000));
    EXPECT_TRUE(m_shell->commands().isEnabled(Command::reopenClosedTab, nullptr));
    ASSERT_TRUE(m_shell->closeView(view));
    QCoreApplication::processEvents();
    ASSERT_TRUE(m_shell->controller().documents().isEmpty());
    EXPECT_EQ(m_settings->stringList("closedTabs"), QStringList{QFileInfo(a).canonicalFilePath()});

    m_shell->performCommand(Command::reopenClosedTab, nullptr);
    ASSERT_EQ(m_shell->controller().documents().size(), 1);
    EXPECT_EQ(m_shell->controller().documents().first()->filePath(), QFileInfo(a).canonicalFilePath());
    // Nothing left: it beeps and opens nothing.
    m_shell->performCommand(Command::reopenClosedTab, nullptr);
    EXPECT_EQ(m_shell->controller().documents().size(), 1);
}

TEST_F(ShellServicesTest, NoRestoreWhenRestoreTabsIsOff)
{
    m_settings->setValue("lastSession", QStringList{makePDF("a.pdf")});
    m_settings->setValue("restoreTabs", false);
    m_shell->restoreLastSession();
    EXPECT_TRUE(m_shell->controller().documents().isEmpty());
    m_settings->remove("restoreTabs");
    m_shell->restoreLastSession();
    EXPECT_EQ(m_shell->controller().documents().size(), 1);
}

} // namespace
