// The presentation: it starts on the document's page in a frameless window kept on top, the keys
// and clicks step through the pages and stop at both ends, Esc ends it, and the pointer stays
// hidden until it moves. Key and mouse events are QTest's, sent to the view as the window would.
//
// Fixture: ten numbered pages.

#include "fixtures/PdfBuilder.h"
#include "utilities/Presenter.h"
#include "support/QtWaits.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace parvel;

namespace {

// The tests drive the one shared Presenter: SetUp starts it on a ten-page document and TearDown
// ends it, so no presentation carries over into the next test. Input goes to the view or its
// viewport, and the outcome is read from the view's page index, the cursor or the Presenter's
// window. Page changes are mostly polled for, since the new index need not be there when the event
// call returns.
class Presentation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Page indexes count from zero, so this is the fifth page, with four pages behind it and
        // five ahead.
        Presenter::shared().present(document, 4);
        view = Presenter::shared().view();
        // A failed assertion here skips the test body, which uses the view without checking it,
        // but TearDown still runs.
        ASSERT_TRUE(view);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Presenter::shared().window()));
        QTRY_COMPARE(view->currentPageIndex(), 4);
    }
    // After EscEndsIt this calls end() with nothing being presented.
    void TearDown() override { Presenter::shared().end(); }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(view, key, modifiers);
    }

    pdf::Document document = pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(10).build());
    // QPointer turns null when the view is destroyed, so ending the presentation leaves no
    // dangling pointer here.
    QPointer<PresentView> view;
};

TEST_F(Presentation, StartsOnTheDocumentsPageFullScreenAboveTheOthers)
{
    QWidget* window = Presenter::shared().window();
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_EQ(view->displayMode(), DisplayMode::SinglePage);
    EXPECT_EQ(view->backgroundColor(), QColor(Qt::black));
}

TEST_F(Presentation, KeysStepThroughThePagesAndStopAtBothEnds)
{
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int expected;
    };
    // The steps depend on each other, starting from index 4. Five keys lead to 9, Shift+Space
    // among them as a forward key; Right and Space then stay at 9, and four back keys lead down to
    // 5.
    const QList<Step> steps = {
        {Qt::Key_Right, Qt::NoModifier, 5},     {Qt::Key_Down, Qt::NoModifier, 6},
        {Qt::Key_Space, Qt::ShiftModifier, 7},  {Qt::Key_Return, Qt::NoModifier, 8},
        {Qt::Key_PageDown, Qt::NoModifier, 9},  {Qt::Key_Right, Qt::NoModifier, 9},
        {Qt::Key_Space, Qt::NoModifier, 9},     {Qt::Key_Left, Qt::NoModifier, 8},
        {Qt::Key_Up, Qt::NoModifier, 7},        {Qt::Key_PageUp, Qt::NoModifier, 6},
        {Qt::Key_Backspace, Qt::NoModifier, 5},
    };
    for (const Step& step : steps) {
        press(step.key, step.modifiers);
        QTRY_COMPARE(view->currentPageIndex(), step.expected);
    }
    view->goToPage(0);
    QTRY_COMPARE(view->currentPageIndex(), 0);
    for (Qt::Key back : {Qt::Key_Left, Qt::Key_Up, Qt::Key_PageUp, Qt::Key_Backspace}) {
        press(back);
        // The expected index is already the current one, so polling would add nothing here.
        EXPECT_EQ(view->currentPageIndex(), 0);
    }
    // It never ends by itself.
    EXPECT_TRUE(Presenter::shared().window());
}

TEST_F(Presentation, ClicksGoForwardAndBack)
{
    QTest::mouseClick(view->viewport(), Qt::LeftButton);
    QTRY_COMPARE(view->currentPageIndex(), 5);
    QTest::mouseClick(view->viewport(), Qt::RightButton);
    QTRY_COMPARE(view->currentPageIndex(), 4);
}

TEST_F(Presentation, EscEndsIt)
{
    QSignalSpy ended(&Presenter::shared(), &Presenter::ended);
    // Taken before the key, because window() gives null straight afterwards. The widget itself may
    // be deleted later, which is why its end is polled for.
    QPointer<QWidget> window = Presenter::shared().window();
    press(Qt::Key_Escape);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(Presenter::shared().window());
    QTRY_VERIFY(!window);
}

TEST_F(Presentation, ThePointerIsHiddenUntilItMoves)
{
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::BlankCursor);
    // Two different points, so the second is a change of position even if the pointer was already
    // at the first.
    QTest::mouseMove(view->viewport(), QPoint(40, 40));
    QTest::mouseMove(view->viewport(), QPoint(80, 90));
    QTRY_VERIFY(view->viewport()->cursor().shape() != Qt::BlankCursor);
}

} // namespace
