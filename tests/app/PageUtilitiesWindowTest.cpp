// The document utilities reached as a person reaches them in a real window, with the parts the
// program's start-up installs: the File menu's "Compare Text…" sheet, and a second PDF opened
// beside the canvas from the View menu and from the tool row's More menu.

#include "OpenWindow.h"
#include "document/DocState.h"
#include "utilities/CompareTextSheet.h"
#include "utilities/InstallUtilities.h"
#include "utilities/ReadOnlyPDF.h"
#include "utilities/SideBySide.h"
#include "window/CanvasArea.h"
#include "window/ToolRow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

class PageUtilitiesWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        installPageUtilities();
        open = std::make_unique<test::OpenWindow>(QStringLiteral("utilities-window"), 5);
        ASSERT_TRUE(open->view);
        open->window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(open->window));
        otherPath = open->dir + QStringLiteral("/other.pdf");
        PdfBuilder().addNumberedPages(3).writeTo(otherPath);
    }
    void TearDown() override
    {
        if (open && open->window)
            open->window->close();
    }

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
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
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
    delete more;
    QTRY_VERIFY(sideView());

    DocState& state = *open->view->state();
    state.goToPage(2);
    QTRY_COMPARE(sideView()->pdfView()->currentPageIndex(), 2);
    QTest::mouseClick(sideView()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(state.sideDoc());
    QTRY_VERIFY(!sideView());
}

} // namespace
