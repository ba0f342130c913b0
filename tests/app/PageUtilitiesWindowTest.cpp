// The document utilities reached as a person reaches them in a real window, with the parts the
// program's start-up installs: the File menu's "Compare Text…" sheet, a second PDF opened beside
// the canvas from the View menu and from the tool row's More menu, "Save as Template" and the
// welcome window's templates, the presentation (Ctrl+Alt+P) and reading aloud (Ctrl+Alt+R).

#include "OpenWindow.h"
#include "document/DocState.h"
#include "utilities/CompareTextSheet.h"
#include "utilities/InstallUtilities.h"
#include "utilities/Presenter.h"
#include "utilities/ReadOnlyPDF.h"
#include "utilities/Reader.h"
#include "utilities/Templates.h"
#include "app/WelcomeWindow.h"
#include "utilities/SideBySide.h"
#include "window/CanvasArea.h"
#include "window/ToolRow.h"
#include "support/QtWaits.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

// Drives a shown document window through its menus, buttons and shortcuts, and checks what follows
// in the document's state and in the widgets. SetUp opens a five-page document, installs the
// utility hooks and writes the three-page other.pdf that the comparison tests use. Tests find menu
// actions through item(). Actions that open a modal dialog go through answerFilePanel or
// answerMessageBox, whose timers answer from inside the dialog's own event loop. State changes are
// mostly checked at once, while widgets are polled because they may follow only after events have
// run.
class PageUtilitiesWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        open = std::make_unique<test::OpenWindow>(QStringLiteral("utilities-window"), 5);
        // As the program's start-up installs them, with its shell.
        ShellServices& shell = open->shell;
        PageUtilityHooks hooks;
        // The hook holds the shell by reference, so it may run only while `open` is alive.
        hooks.openUntitledCopy = [&shell](const QString& path, const QString& name) {
            shell.controller().openCopy(path, name);
        };
        installPageUtilities(std::move(hooks));
        ASSERT_TRUE(open->view);
        open->window->show();
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // its pointers before closing.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(open->window));
        otherPath = open->dir + QStringLiteral("/other.pdf");
        PdfBuilder().addNumberedPages(3).writeTo(otherPath);
    }
    void TearDown() override
    {
        if (open && open->window)
            open->window->close();
    }

    // Looks only at the direct entries of each menu, not inside submenus. The title must match
    // exactly, ellipsis included, once a shortcut after a tab is cut off: "Read Aloud" and a tab
    // and "Ctrl+Alt+R" match "Read Aloud". Returns null when nothing matches, so callers assert
    // first.
    QAction* item(const QString& title) const
    {
        for (QAction* menu : open->window->menuBar()->actions())
            for (QAction* a : menu->menu()->actions())
                if (a->text().section(QLatin1Char('\t'), 0, 0) == title)
                    return a;
        return nullptr;
    }

    // Runs `trigger`, answering the file panel it opens with `path`.
    static void answerFilePanel(const QString& path, const std::function<void()>& trigger)
    {
        // The panel is modal, so `trigger` does not return until it closes. The timer has to be
        // started first, since its ticks are what closes the panel.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Ticks that come before the panel is up find no file dialog and do nothing; the next
            // one tries again 20 ms later.
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                // Typed into the panel's name field, as a person would, and confirmed.
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                    name->setText(path);
                    QTest::keyClick(name, Qt::Key_Return);
                }
            }
        });
        poll.start(20);
        trigger();
        poll.stop();
    }

    // Looks the view up afresh on each call and gives null once it is closed, so tests can poll it
    // without holding a pointer to a deleted widget.
    SideBySide* sideView() const
    {
        QWidget* holder = open->view->canvasArea()->sideView();
        return holder ? holder->findChild<SideBySide*>() : nullptr;
    }

    std::unique_ptr<test::OpenWindow> open;
    QString otherPath;
};

TEST_F(PageUtilitiesWindow, CompareTextOpensItsSheetFromTheFileMenu)
{
    QAction* compare = item(QStringLiteral("Compare Text…"));
    ASSERT_TRUE(compare);
    QTRY_VERIFY(compare->isEnabled());
    compare->trigger();
    QTRY_VERIFY(open->window->findChild<CompareTextSheet*>());
    CompareTextSheet* sheet = open->window->findChild<CompareTextSheet*>();
    // The file is handed to the sheet directly, so no file panel opens here.
    sheet->compare(QUrl::fromLocalFile(otherPath));
    EXPECT_FALSE(sheet->diff().isEmpty());
    sheet->reject(); // Esc
    QTRY_VERIFY(!open->view->state()->showCompare());
}

TEST_F(PageUtilitiesWindow, TheViewMenuOpensASecondPDFBesideTheCanvas)
{
    QAction* side = item(QStringLiteral("Open Side by Side…"));
    ASSERT_TRUE(side);
    QTRY_VERIFY(side->isEnabled());
    answerFilePanel(otherPath, [side] { side->trigger(); });
    // The state must hold the second document as soon as the trigger returns; only the widget that
    // shows it is waited for.
    ASSERT_TRUE(open->view->state()->sideDoc());
    QTRY_VERIFY(sideView());
    EXPECT_EQ(sideView()->title(), "other.pdf");
}

TEST_F(PageUtilitiesWindow, TheMoreMenuComparesSideBySideAndTheCloseButtonEndsIt)
{
    QMenu* more = open->view->toolRow()->buildMoreMenu();
    QAction* compare = nullptr;
    for (QAction* a : more->actions())
        if (a->text() == "Compare Side by Side…")
            compare = a;
    ASSERT_TRUE(compare);
    EXPECT_TRUE(compare->isEnabled());
    answerFilePanel(otherPath, [compare] { compare->trigger(); });
    // The caller owns the menu that was built. `compare` belongs to it and must not be used from
    // here on.
    delete more;
    QTRY_VERIFY(sideView());

    DocState& state = *open->view->state();
    state.goToPage(2);
    // Index 2 is the last page of the three-page other.pdf, so the side view can follow the canvas
    // all the way there.
    QTRY_COMPARE(sideView()->pdfView()->currentPageIndex(), 2);
    QTest::mouseClick(sideView()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(state.sideDoc());
    QTRY_VERIFY(!sideView());
}

// Answers the next message box with "Replace" or Cancel, while `trigger` runs.
void answerMessageBox(bool replace, const std::function<void()>& trigger)
{
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Cancel is a standard button and can be asked for by role, while "Replace" is found by
        // its text in the loop below.
        if (!replace) {
            box->button(QMessageBox::Cancel)->click();
            return;
        }
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Replace")
                b->click();
    });
    poll.start(20);
    trigger();
    poll.stop();
}

TEST_F(PageUtilitiesWindow, SaveAsTemplateAsksBeforeReplacingAndTheWelcomeWindowStartsFromIt)
{
    QAction* save = item(QStringLiteral("Save as Template"));
    ASSERT_TRUE(save);
    QTRY_VERIFY(save->isEnabled());
    // This first save has nobody to answer a question, so the templates folder must not hold a
    // doc.pdf yet.
    save->trigger();
    const QString path = Templates::templatesFolder() + QStringLiteral("/doc.pdf");
    ASSERT_TRUE(QFileInfo::exists(path));
    DocState& state = *open->view->state();
    EXPECT_EQ(state.editMessage(),
              QStringLiteral("Saved as a template: start a new document from it with the + tab."));

    // The second time asks; "Cancel" keeps the first, "Replace" writes the document as it is now.
    state.insertBlankPage(0);
    // The document has six pages by now, so five in the file show that Cancel left the first
    // template alone, and six after "Replace" show that it was written again.
    answerMessageBox(false, [save] { save->trigger(); });
    EXPECT_EQ(pdf::Document::open(path).pageCount(), 5);
    answerMessageBox(true, [save] { save->trigger(); });
    EXPECT_EQ(pdf::Document::open(path).pageCount(), 6);

    // The "+" tab's welcome window offers it; picking it opens an untitled copy of that name.
    WelcomeWindow* welcome = open->shell.welcomeWindow();
    welcome->show();
    QPushButton* pick = nullptr;
    // The button carries the template's name without its ending: doc.pdf is offered as "doc".
    for (QPushButton* button : welcome->findChildren<QPushButton*>())
        if (button->text() == "doc")
            pick = button;
    ASSERT_TRUE(pick);
    pick->click();
    // The window's own document and the new copy make two, and the copy is the last in the list.
    QTRY_COMPARE(open->shell.controller().documents().size(), 2);
    OpenDocument* copy = open->shell.controller().documents().last();
    EXPECT_FALSE(copy->hasFile());
    EXPECT_EQ(copy->displayName(), "doc");
    EXPECT_EQ(copy->file()->pdf().pageCount(), 6);
}

TEST_F(PageUtilitiesWindow, CtrlAltPPresentsFromTheCurrentPageAndEscEndsIt)
{
    open->view->state()->goToPage(3);
    QTest::keyClick(open->window, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    QTRY_VERIFY(Presenter::shared().view());
    QTRY_COMPARE(Presenter::shared().view()->currentPageIndex(), 3);
    QTest::keyClick(Presenter::shared().view(), Qt::Key_Escape);
    // Checked without waiting: Esc must end the presentation before the key event returns.
    EXPECT_FALSE(Presenter::shared().window());
}

// Speech engine that makes no sound and only counts how often it was told to speak or to stop.
class CountingSpeech : public SpeechEngine {
public:
    int said = 0;
    int stops = 0;
    void speak(const QString&, const QString&) override { ++said; }
    void stopNow() override { ++stops; }
};

TEST_F(PageUtilitiesWindow, CtrlAltRReadsAloudAndStopsWithTheMenuTitleFollowing)
{
    auto engine = std::make_unique<CountingSpeech>();
    // Ownership moves to the shared reader on the next line, so this plain pointer is the test's
    // only way to the counters. It is good until the engine is replaced at the end.
    CountingSpeech* speech = engine.get();
    Reader::shared().setEngine(std::move(engine));
    QTRY_VERIFY(item(QStringLiteral("Read Aloud")) && item(QStringLiteral("Read Aloud"))->isEnabled());
    QTest::keyClick(open->window, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(speech->said, 1);
    // The same menu entry changes its title with the reading, so finding it under the new title is
    // the check.
    QTRY_VERIFY(item(QStringLiteral("Stop Reading Aloud")));
    QTest::keyClick(open->window, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(speech->stops, 1);
    QTRY_VERIFY(item(QStringLiteral("Read Aloud")));
    // The reader is shared by the whole process, so the counting engine is taken out again before
    // the next test.
    Reader::shared().setEngine(nullptr);
}

} // namespace
