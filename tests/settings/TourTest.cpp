/*
 * Checks the tour's step list, card placement and sample document on their own, then a live
 * overlay on a small host window. The step lives in DocState: a test sets it there and the overlay
 * follows, placing its card and opening a hole over the marked control. The overlay writes the
 * step back when a button, a click on the backdrop, the Return key or the pause after a try-it
 * step moves the tour on. Steps count from 0 in the state and from 1 in the card's counter.
 */
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"
#include "platform/Settings.h"
#include "settings/Tour.h"
#include "settings/TourOverlay.h"
#include "settings/TourSteps.h"
#include "window/TourAnchors.h"
#include "support/QtWaits.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace parvel;

namespace {

// A window with two controls the tour points at: the tool chips and the Ask AI chip.
class TourTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixed geometry gives the later tests their points: (400, 75) is on the tools button,
        // (930, 75) on the AI button and (100, 400) on neither.
        host.resize(1000, 700);
        tools = new QPushButton(QStringLiteral("tools"), &host);
        tools->setGeometry(300, 60, 200, 30);
        ai = new QPushButton(QStringLiteral("ai"), &host);
        ai->setGeometry(880, 60, 100, 30);
        tourIf(state, tools, QStringLiteral("tools"));
        tourIf(state, ai, QStringLiteral("ai"));
        tourIf(state, ai, std::nullopt); // unmarked: changes nothing
        // Made after the buttons, so Qt stacks it above these siblings. The childAt() checks
        // depend on that order.
        overlay = new TourOverlay(state, settings, &host);
        host.show();
    }

    QAbstractButton* button(const char* name)
    {
        return overlay->card()->findChild<QAbstractButton*>(QLatin1String(name));
    }
    QString counter()
    {
        return overlay->card()->findChild<QLabel*>(QStringLiteral("tourCounter"))->text();
    }

    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    DocState state{std::make_shared<PDFFile>(
        pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(1).build()))};
    // Owns the buttons and the overlay as child widgets. It is declared after the settings and the
    // state, so it is destroyed before them and the overlay never outlives what it refers to.
    QWidget host;
    QPushButton* tools = nullptr;
    QPushButton* ai = nullptr;
    TourOverlay* overlay = nullptr;
};

} // namespace

// The expected points follow from a card of 330 by 190 with a gap of 12. Below a hole from y 100
// to 140 the card starts at 152. For a hole at 600 it would end at 842, past 700, so it goes
// above: 600 - 12 - 190 = 398. In a window 300 high neither side fits, and the top stops at 12.
TEST(TourSteps, CardPlacement)
{
    const struct {
        const char* name;
        QSizeF size;
        std::optional<QRectF> hole;
        bool top;
        QPointF origin;
    } cases[] = {
        {"no hole: centred", {1000, 700}, std::nullopt, false, {335, 255}},
        {"no hole, top", {1000, 700}, std::nullopt, true, {335, 16}},
        {"below the control", {1000, 700}, QRectF(400, 100, 200, 40), false, {335, 152}},
        {"near the bottom: above", {1000, 700}, QRectF(400, 600, 200, 40), false, {335, 398}},
        {"above, but not off the top", {1000, 300}, QRectF(400, 100, 200, 40), false, {335, 12}},
        {"near the left edge", {1000, 700}, QRectF(0, 100, 60, 40), false, {12, 152}},
        {"near the right edge", {1000, 700}, QRectF(940, 100, 60, 40), false, {658, 152}},
        {"narrower than 354: the right limit wins", {340, 700}, QRectF(0, 100, 60, 40), false,
         {-2, 152}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Across, the card is centred on the hole and then limited: a hole centred at 30 gives
        // -135, raised to 12; one centred at 970 gives 805, lowered to 1000 - 330 - 12 = 658. The
        // right limit comes last, so a width of 340 ends at 340 - 342 = -2.
        EXPECT_EQ(tourCardOrigin(c.size, c.hole, c.top), c.origin);
    }
}

TEST(TourSteps, ElevenStepsWithTheLinuxShortcut)
{
    ASSERT_EQ(tourSteps().size(), 11);
    EXPECT_EQ(tourWelcomeTitle(), QStringLiteral("Welcome to Parvel"));
    EXPECT_TRUE(tourSteps().last().text.startsWith(QStringLiteral("Press Ctrl+/ for every shortcut.")));
    // U+2318 is the sign of the Mac's Command key, which has no place in the Linux wording.
    EXPECT_FALSE(tourSteps().last().text.contains(QChar(0x2318)));
}

TEST(TourSteps, TheSampleOpensAsAPDFAndEveryStartCopiesItAfresh)
{
    ASSERT_FALSE(Tour::sampleResource().isEmpty());
    QTemporaryDir dir;
    const QString target = dir.filePath("Welcome to Parvel.pdf");
    QFile edited(target);
    ASSERT_TRUE(edited.open(QIODevice::WriteOnly));
    // The target already exists and is no PDF, so opening it with two pages below proves that the
    // old content was replaced.
    edited.write("edited");
    edited.close();
    ASSERT_TRUE(Tour::refreshSample(target));
    EXPECT_EQ(pdf::Document::open(target).pageCount(), 2);
    // Files in Qt's resources are read-only, and QFile::copy() carries permissions along, so a
    // copy can have the right content and still refuse to be saved.
    EXPECT_TRUE(QFileInfo(target).isWritable());
}

TEST_F(TourTest, CounterAndButtonsFollowTheStep)
{
    const struct {
        int step;
        const char* counter;
        bool skip;
        bool back;
        const char* next;
    } cases[] = {
        {0, "1/11", true, false, "Next"},
        {5, "6/11", true, true, "Next"},
        {10, "11/11", false, true, "Start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        state.setTourStep(c.step);
        EXPECT_EQ(counter(), QLatin1String(c.counter));
        // isVisibleTo() asks whether the button would show whenever the card does, so the result
        // does not depend on the window being on screen.
        EXPECT_EQ(button("tourSkip")->isVisibleTo(overlay->card()), c.skip);
        EXPECT_EQ(button("tourBack")->isVisibleTo(overlay->card()), c.back);
        EXPECT_EQ(button("tourNext")->text(), QLatin1String(c.next));
    }
    // The loop ends on step 10, the last one, so this click finishes the tour: the step is
    // cleared, tourDone is stored and the overlay hides.
    button("tourNext")->click();
    EXPECT_FALSE(state.tourStep());
    EXPECT_TRUE(settings.boolValue("tourDone"));
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(TourTest, ClicksReachTheLitControlOnlyOrEverywhereOnATryItStep)
{
    state.setTourStep(3); // "More": not on screen, no hole, no test
    EXPECT_FALSE(overlay->hole());
    // childAt() returns the topmost widget at a point, which stands in for where a click there
    // would go.
    EXPECT_EQ(host.childAt(400, 75), overlay);

    state.setTourStep(6); // "Forms filled for you", on the Ask AI chip, no test
    ASSERT_TRUE(overlay->hole());
    // The AI button's rectangle (880, 60, 100, 30) grown by 6 on each side.
    EXPECT_EQ(*overlay->hole(), QRect(874, 54, 112, 42));
    EXPECT_EQ(host.childAt(930, 75), ai);
    EXPECT_EQ(host.childAt(400, 75), overlay); // the chips are dimmed and covered
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(100, 400));
    EXPECT_EQ(state.tourStep(), 7); // a click on the backdrop moves on

    state.setTourStep(1); // "Your tools", a try-it step on the chips
    EXPECT_EQ(host.childAt(400, 75), tools);
    EXPECT_NE(host.childAt(100, 400), overlay);
    EXPECT_TRUE(overlay->card()->isVisible());
}

TEST_F(TourTest, ATryItStepMovesOnAPauseAfterItsTestHoldsAndBackStartsItAfresh)
{
    // The step's test must not hold on entry, so another tool is made current first.
    state.setMark(Mark::select);
    state.setTourStep(1);
    QElapsedTimer clock;
    clock.start();
    state.setMark(Mark::highlight);
    QTRY_COMPARE_WITH_TIMEOUT(state.tourStep(), std::optional(2), 5000);
    EXPECT_GE(clock.elapsed(), TourOverlay::advanceMs);

    // Trying the tool and leaving it during the pause still counts.
    state.setTourStep(1);
    state.setMark(Mark::highlight);
    // The highlighter has to be noticed before it is dropped again; only once the pause is running
    // does leaving the tool no longer matter.
    QTRY_VERIFY_WITH_TIMEOUT(overlay->advancing(), 5000);
    state.setMark(Mark::select);
    QTRY_COMPARE_WITH_TIMEOUT(state.tourStep(), std::optional(2), 5000);

    // Back shows step 2 again; with the highlighter current, it moves on again by itself.
    state.setMark(Mark::highlight);
    button("tourBack")->click();
    EXPECT_EQ(state.tourStep(), 1);
    clock.restart();
    QTRY_COMPARE_WITH_TIMEOUT(state.tourStep(), std::optional(2), 5000);
    EXPECT_GE(clock.elapsed(), TourOverlay::advanceMs);
}

TEST_F(TourTest, NextToALitControlReturnsToTheDocumentModeAndBackLeavesTheMode)
{
    // Moving on to a step that has an anchor returns to the document mode. No control is marked
    // for "sidebar" here, so it is the step's anchor that counts and not whether the control is on
    // screen.
    const struct {
        int from;
        DocState::Mode mode;
        DocState::Mode after;
    } cases[] = {
        {6, DocState::Mode::tools, DocState::Mode::document}, // to "sidebar", anchored
        {9, DocState::Mode::pages, DocState::Mode::pages},    // to "You're set", no anchor
        {0, DocState::Mode::pages, DocState::Mode::document}, // to "tools"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        state.setTourStep(c.from);
        // Set after the step, so that the mode compared below is the result of next() and not of
        // entering the step.
        state.setMode(c.mode);
        overlay->next();
        EXPECT_EQ(state.tourStep(), c.from + 1);
        EXPECT_EQ(state.mode(), c.after);
    }
    state.setTourStep(10);
    state.setMode(DocState::Mode::pages);
    overlay->back();
    EXPECT_EQ(state.tourStep(), 9);
    EXPECT_EQ(state.mode(), DocState::Mode::pages);
}

TEST_F(TourTest, ReturnTakesNextWhereverTheFocusIsInTheWindow)
{
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    // The focus is outside the overlay, so the overlay has to catch Return from the whole window,
    // and only while a step is set.
    tools->setFocus();
    state.setTourStep(3);
    QTest::keyClick(tools, Qt::Key_Return);
    EXPECT_EQ(state.tourStep(), 4);
    state.setTourStep(std::nullopt);
    QTest::keyClick(tools, Qt::Key_Return);
    EXPECT_FALSE(state.tourStep());
    // Clearing the step ends the tour without finishing it, so tourDone stays unset.
    EXPECT_FALSE(settings.boolValue("tourDone"));
}
