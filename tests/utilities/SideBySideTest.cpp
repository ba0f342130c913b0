// The second PDF beside the canvas: it follows the document's page (its own last page when it
// has fewer), stands still while following is off, is named after its file, and its close
// button takes it out of the window.
//
// Fixtures: numbered pages from PdfBuilder; the open document has 14, the second PDF 10.

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "support/TestEnvironment.h"
#include "utilities/InstallUtilities.h"
#include "utilities/ReadOnlyPDF.h"
#include "utilities/SideBySide.h"
#include "window/CanvasArea.h"
#include "window/SideDocPicker.h"
#include "window/WindowParts.h"
#include "support/QtWaits.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <QToolButton>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

class SideBySideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installPageUtilities();
        dir = test::homeDir() + QStringLiteral("/side");
        QDir().mkpath(dir);
        otherPath = dir + QStringLiteral("/second version.pdf");
        PdfBuilder().addNumberedPages(10).writeTo(otherPath);
    }

    // The side view as the window makes it, shown so that it lays its pages out.
    SideBySide* shownSide()
    {
        side.reset(qobject_cast<SideBySide*>(
            WindowParts::make(WindowPart::sideBySide, state, {}, nullptr)));
        if (side) {
            side->resize(400, 600);
            side->show();
        }
        return side.get();
    }

    QString dir;
    QString otherPath;
    DocState state{std::make_shared<PDFFile>(
        pdf::Document::openData(PdfBuilder().addNumberedPages(14).build()))};
    std::unique_ptr<SideBySide> side;
};

TEST_F(SideBySideTest, FollowsTheDocumentsPageUpToItsOwnLastPage)
{
    state.setPageIndex(3);
    ASSERT_TRUE(openSideDoc(state, otherPath));
    SideBySide* view = shownSide();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->title(), "second version.pdf");
    EXPECT_TRUE(view->follow());
    QTRY_COMPARE(view->pdfView()->currentPageIndex(), 3);

    state.setPageIndex(6);
    QTRY_COMPARE(view->pdfView()->currentPageIndex(), 6);
    // Page 12 of the document: the second PDF has 10, and shows its last.
    state.setPageIndex(11);
    QTRY_COMPARE(view->pdfView()->currentPageIndex(), 9);
}

TEST_F(SideBySideTest, StandsStillWhileFollowingIsOff)
{
    ASSERT_TRUE(openSideDoc(state, otherPath));
    SideBySide* view = shownSide();
    ASSERT_TRUE(view);
    state.setPageIndex(2);
    QTRY_COMPARE(view->pdfView()->currentPageIndex(), 2);

    view->setFollow(false);
    state.setPageIndex(5);
    QTest::qWait(50); // nothing is expected to happen; give it the chance
    EXPECT_EQ(view->pdfView()->currentPageIndex(), 2);
    // The person scrolls it freely meanwhile; turning following on moves it at once.
    view->pdfView()->goToPage(8);
    QTRY_COMPARE(view->pdfView()->currentPageIndex(), 8);
    view->setFollow(true);
    QTRY_COMPARE(view->pdfView()->currentPageIndex(), 5);
    // The side view's scrolling never moves the document.
    view->pdfView()->goToPage(1);
    QTRY_COMPARE(view->pdfView()->currentPageIndex(), 1);
    EXPECT_EQ(state.pageIndex(), 5);
}

TEST_F(SideBySideTest, AFormFieldInTheSecondPDFTakesNoTyping)
{
    fixtures::PageSpec page;
    page.annotations.push_back(fixtures::Annotation::textField({72, 600, 300, 630}, "name", "Ada"));
    state.setSideDoc(pdf::Document::openData(PdfBuilder().addPage(page).build()));
    SideBySide* view = shownSide();
    ASSERT_TRUE(view);
    ReadOnlyPDF* pdfView = view->pdfView();
    QTRY_VERIFY(pdfView->pageCount() == 1 && !pdfView->pageViewRect(0).isEmpty());
    const QPointF inField = pdfView->convertPointFromPage(QPointF(150, 615), 0);
    QTest::mouseClick(pdfView->viewport(), Qt::LeftButton, {}, inField.toPoint());
    QTest::keyClicks(pdfView->viewport(), "Bob");
    EXPECT_TRUE(pdfView->viewport()->findChildren<QWidget*>().isEmpty());
    const pdf::PageForms forms = pdf::PageForms::read(state.sideDoc()->page(0));
    ASSERT_EQ(forms.fields.size(), 1);
    EXPECT_EQ(forms.fields.first().value, "Ada");
}

TEST_F(SideBySideTest, APDFWithoutAFileIsTheOtherPDF)
{
    state.setSideDoc(pdf::Document::openData(PdfBuilder().addNumberedPages(2).build()));
    SideBySide* view = shownSide();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->title(), "Other PDF");
}

TEST_F(SideBySideTest, AFileThatIsNoPDFChangesNothing)
{
    const QString notPDF = dir + QStringLiteral("/words.pdf");
    QFile file(notPDF);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("plain words");
    file.close();
    EXPECT_FALSE(openSideDoc(state, notPDF));
    EXPECT_FALSE(state.sideDoc());
}

TEST_F(SideBySideTest, TheCloseButtonTakesItOutOfTheWindow)
{
    CanvasArea area(state, new QWidget);
    area.resize(900, 600);
    area.show();
    ASSERT_TRUE(openSideDoc(state, otherPath));
    ASSERT_TRUE(area.sideView());
    QPointer<SideBySide> view = area.sideView()->findChild<SideBySide*>();
    ASSERT_TRUE(view);

    // Another PDF opened in its place replaces it.
    ASSERT_TRUE(openSideDoc(state, otherPath));
    QTRY_VERIFY(!view);
    QPointer<SideBySide> replaced = area.sideView()->findChild<SideBySide*>();
    ASSERT_TRUE(replaced);

    QTest::mouseClick(replaced->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(state.sideDoc());
    EXPECT_FALSE(area.sideView());
    QTRY_VERIFY(!replaced);
}

} // namespace

// A long PDF shows its first page alone until its other pages are read; a page past the first
// asked for meanwhile (the document's page, followed) is gone to all the same.
TEST_F(SideBySideTest, ALongPDFGoesToAPageAskedForBeforeItsOtherPagesAreRead)
{
    const pdf::Document document = pdf::Document::openData(PdfBuilder().addNumberedPages(80).build());
    ASSERT_TRUE(document.pageTreePending());
    ReadOnlyPDF view(document);
    view.resize(400, 600);
    view.show();
    view.showPage(40);
    EXPECT_EQ(view.pageCount(), 80);
    EXPECT_EQ(view.currentPageIndex(), 40);
}
