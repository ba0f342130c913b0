// The document utilities as a person reaches them: the File and Help menus open their sheets and
// screenshots become pages or documents, with the sheets installed by the program's own start-up
// function.

#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "app/ShellServices.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"
#include "platform/ScreenCapture.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"
#include "utilities/InfoSheet.h"
#include "utilities/InstallUtilities.h"
#include "utilities/PageSizeSheet.h"
#include "utilities/ProtectSheet.h"
#include "utilities/ShortcutsSheet.h"
#include "window/DocumentSheets.h"
#include "support/QtWaits.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

// The sheets and the screenshot capturer are registered through static calls and outlive a test
// object, so SetUp installs them and TearDown takes them out again. Folder, settings and shell
// belong to the fixture itself.
class Utilities : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test's name keeps the folders apart. Clearing the folder first stops a settings.json
        // or doc.pdf from an earlier run from deciding the result.
        dir = test::homeDir() + "/utilities-" + name;
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        PageUtilityHooks hooks;
        // The hook holds this, so it must not be called once the fixture is gone.
        hooks.reveal = [this](const QString& path) { revealed << path; };
        installPageUtilities(std::move(hooks));
        settings = std::make_unique<Settings>(dir + "/settings.json");
        shell = std::make_unique<ShellServices>(*settings);
        // The tests leave edited documents behind; with this answer window->close() needs no reply
        // from a person.
        shell->controller().setCloseDecider(
            [](OpenDocument&) { return DocumentController::CloseDecision::DontSave; });
    }
    void TearDown() override
    {
        ScreenCapture::setCapturer({});
        // Sheets are removed by flag name, so a sheet installed under a new flag needs its name in
        // this list, or it stays registered for the next test.
        for (const char* flag : {"showPageSize", "showProtect", "showInfo", "showShortcuts", "showScan"})
            DocumentSheets::uninstall(QString::fromLatin1(flag));
    }

    // Leaves the first window in the window member, which item() dereferences, so a test calls
    // this before it looks for a menu entry.
    DocumentView* open(int pages)
    {
        const QString path = dir + "/doc.pdf";
        PdfBuilder().addNumberedPages(pages).writeTo(path);
        shell->openDocument(path);
        window = shell->windows().windows().first();
        window->show();
        return window->currentView();
    }
    // A menu text may carry its keys behind a tab, so only the part before the tab is compared:
    // "Next Page\tCtrl+PgDown" would answer to "Next Page". Submenus aren't searched, and an
    // unknown title gives null.
    QAction* item(const QString& title) const
    {
        for (QAction* menu : window->menuBar()->actions())
            for (QAction* a : menu->menu()->actions())
                if (a->text().section(QLatin1Char('\t'), 0, 0) == title)
                    return a;
        return nullptr;
    }
    // Hidden sheets are passed over, so one that is closed but not yet deleted already counts as
    // gone.
    template <typename Sheet>
    Sheet* shown() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* sheet = qobject_cast<Sheet*>(w); sheet && sheet->isVisible())
                return sheet;
        return nullptr;
    }

    QString dir;
    QStringList revealed;
    // Declared before the shell, which is built on it, so that it's destroyed after the shell.
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ShellServices> shell;
    DocumentWindow* window = nullptr;
};

} // namespace

TEST_F(Utilities, TheMenusOpenEachSheet)
{
    DocumentView* view = open(2);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The pointer argument only carries the sheet's type and is null. A failed ASSERT leaves just
    // this lambda, so the sheets after it are still tried.
    const auto opens = [&](const QString& title, auto* type) {
        using Sheet = std::remove_pointer_t<decltype(type)>;
        SCOPED_TRACE(title.toStdString());
        QAction* action = item(title);
        ASSERT_TRUE(action);
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        QTRY_VERIFY(shown<Sheet>());
        // Waiting for the sheet to go keeps its closing from running into the next sheet's
        // opening.
        shown<Sheet>()->reject();
        QTRY_VERIFY(!shown<Sheet>());
    };
    opens("Page Size…", static_cast<PageSizeSheet*>(nullptr));
    opens("Password…", static_cast<ProtectSheet*>(nullptr));
    opens("Document Info…", static_cast<InfoSheet*>(nullptr));
    opens("Keyboard Shortcuts", static_cast<ShortcutsSheet*>(nullptr));
    EXPECT_FALSE(view->state()->showPageSize());

    // Applied from the sheet, the window's Edit menu offers the undo.
    item("Page Size…")->trigger();
    QTRY_VERIFY(shown<PageSizeSheet>());
    // Two pages, split in halves, make four; a single undo must bring back two.
    shown<PageSizeSheet>()->setSplit(true);
    shown<PageSizeSheet>()->apply();
    QTRY_COMPARE(view->state()->pageCount(), 4);
    EXPECT_EQ(view->undoManager()->undoActionName(), "Page Size");
    view->undoManager()->undo();
    EXPECT_EQ(view->state()->pageCount(), 2);
    window->close();
}

TEST_F(Utilities, AScreenshotBecomesThePageAfterTheCurrentOne)
{
    DocumentView* view = open(3);
    DocState& state = *view->state();
    QStringList captures;
    ScreenCapture::setCapturer([&](const QString& target) {
        captures << target;
        QImage shot(400, 200, QImage::Format_RGB32);
        shot.fill(Qt::red);
        shot.save(target, "PNG");
    });
    // Index 1 is page 2, so the new page is expected at index 2.
    state.goToPage(1);
    QTRY_COMPARE(state.pageIndex(), 1);
    item("Add Screenshot as Page")->trigger();
    QTRY_COMPARE(state.pageCount(), 4);
    // Wide, so landscape, right after page 2, and shown.
    EXPECT_EQ(state.pdf().page(2).mediaBox().size(), QSizeF(842, 595));
    EXPECT_EQ(view->undoManager()->undoActionName(), "Insert Pictures");
    QTRY_COMPARE(state.pageIndex(), 2);
    ASSERT_EQ(captures.size(), 1);
    EXPECT_TRUE(captures[0].contains("/Parvel-shot-"));
    EXPECT_FALSE(QFile::exists(captures[0])); // removed once used

    // A cancelled capture changes nothing.
    ScreenCapture::setCapturer([&](const QString&) {});
    // This capturer writes no file, which is how a cancelled capture looks. The revision is
    // compared too, since a page count alone would miss other edits.
    const int revision = state.revision();
    item("Add Screenshot as Page")->trigger();
    QApplication::processEvents();
    EXPECT_EQ(state.pageCount(), 4);
    EXPECT_EQ(state.revision(), revision);
    window->close();
}

TEST_F(Utilities, TheScreenshotShortcutOpensANewUntitledDocument)
{
    open(1);
    // The key goes to the window and not to a menu entry, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ScreenCapture::setCapturer([](const QString& target) {
        QImage shot(100, 300, QImage::Format_RGB32);
        shot.fill(Qt::blue);
        shot.save(target, "PNG");
    });
    const int before = int(shell->controller().documents().size());
    QTest::keyClick(window, Qt::Key_5, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    QTRY_COMPARE(int(shell->controller().documents().size()), before + 1);
    // Relies on a new document being added at the end of the list.
    OpenDocument* made = shell->controller().documents().last();
    EXPECT_TRUE(made->filePath().isEmpty()); // untitled: saving asks where
    EXPECT_EQ(made->displayName(), "Screenshot");
    EXPECT_EQ(made->file()->pdf().pageCount(), 1);
    EXPECT_EQ(made->file()->pdf().page(0).mediaBox().size(), QSizeF(595, 842));
    // Closing windows can change the shell's list, so the loop runs over a copy; a window deleted
    // meanwhile turns null and is skipped.
    QList<QPointer<DocumentWindow>> windows;
    for (DocumentWindow* w : shell->windows().windows())
        windows << w;
    for (const QPointer<DocumentWindow>& w : windows)
        if (w)
            w->close();
}
