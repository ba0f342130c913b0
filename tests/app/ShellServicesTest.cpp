#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "app/MenuBarExtra.h"
#include "app/PDFAppDelegate.h"
#include "app/ShellServices.h"
#include "canvas/PageView.h"
#include "document/DocumentController.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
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
        m_shell = std::make_unique<ShellServices>(*m_settings);
        m_shell->controller().setCloseDecider([this](OpenDocument& d) {
            m_asked << d.displayName();
            return m_decision;
        });
    }
    void TearDown() override
    {
        m_decision = DocumentController::CloseDecision::DontSave;
        m_shell.reset();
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
    QTest::qWait(600); // the tab count reaches each document's state on the 0.5 s tick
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
    QSignalSpy requested(view, &DocumentView::toolRequested);
    EXPECT_TRUE(requested.wait(2000));
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.first().first().toString(), "compress-pdf");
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
