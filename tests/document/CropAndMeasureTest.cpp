/*
 * Checks the cropping of pages and the text of measurement labels. The crop tests pass page
 * indexes and an optional rectangle to the state, then read the crop boxes back from the PDF
 * together with the message, the undo title and the revision. The label test runs a table of
 * lengths and areas under two default locales and expects the same text in both.
 */
#include "DocStateFixture.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>

using namespace parvel;
using namespace parvel::test;

namespace {

class Crop : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.setView(&view);
        state.setUndo(&undo);
    }
    QRectF crop(int index) const { return state.pdf().page(index).cropBox(); }

    DocState state{numberedFile(12)};
    FakeView view;
    UndoManager undo;
};

} // namespace

TEST_F(Crop, OnePageShowsTheSingularMessageAndUndoes)
{
    const QRectF before = crop(0);
    const int revision = state.revision();
    state.cropPages({0}, QRectF(50, 50, 300, 400));
    EXPECT_EQ(crop(0), QRectF(50, 50, 300, 400));
    EXPECT_EQ(state.editMessage(), "Page cropped.");
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Crop");
    EXPECT_EQ(state.revision(), revision + 1);
    undo.undo();
    EXPECT_EQ(crop(0), before);
    undo.redo();
    EXPECT_EQ(crop(0), QRectF(50, 50, 300, 400));
    EXPECT_EQ(state.revision(), revision + 3);
}

TEST_F(Crop, EveryPageIsClippedToItsOwnMediaBoxAndUndoesInOneStep)
{
    pdf::Page small = state.pdf().page(3);
    small.setMediaBox(QRectF(0, 0, 200, 200));
    QList<int> all;
    for (int i = 0; i < 12; ++i)
        all << i;
    const QRectF before = crop(5);
    // Page 3 is only 200 points square, so the span from 100 to 400 is cut to 100 to 200, which
    // leaves a box 100 wide and high.
    state.cropPages(all, QRectF(100, 100, 300, 300));
    EXPECT_EQ(state.editMessage(), "12 pages cropped.");
    EXPECT_EQ(crop(5), QRectF(100, 100, 300, 300));
    EXPECT_EQ(crop(3), QRectF(100, 100, 100, 100));
    undo.undo();
    EXPECT_EQ(crop(5), before);
    EXPECT_EQ(crop(3), QRectF(0, 0, 200, 200));
    undo.redo();
    EXPECT_EQ(crop(11), QRectF(100, 100, 300, 300));
}

TEST_F(Crop, ResetGoesBackToTheMediaBoxWithoutAMessage)
{
    pdf::Page page = state.pdf().page(1);
    page.setCropBox(QRectF(10, 10, 100, 100));
    // Leaving out the rectangle resets the crop. Index 40 lies past the 12 pages and is skipped
    // without holding up page 1.
    state.cropPages({1, 40});
    EXPECT_EQ(crop(1), page.mediaBox());
    EXPECT_FALSE(state.editMessage());
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Crop");
    undo.undo();
    EXPECT_EQ(crop(1), QRectF(10, 10, 100, 100));
}

TEST_F(Crop, AbsurdRectanglesAreRefused)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const QRectF before = crop(0);
    // An infinite side, a NaN and an empty rectangle must each leave the page and the undo stack
    // untouched.
    state.cropPages({0}, QRectF(0, 0, inf, 100));
    state.cropPages({0}, QRectF(std::nan(""), 0, 10, 100));
    state.cropPages({0}, QRectF(10, 10, 0, 0));
    EXPECT_EQ(crop(0), before);
    EXPECT_FALSE(undo.canUndo());
}

TEST(MeasureLabel, LengthsAndAreasInEveryLocale)
{
    struct Case {
        bool area;
        double value;
        double scale;
        bool metric;
        const char* text;
    };
    // 72 points make an inch, or 2.54 cm. The unit is chosen before rounding: 2835 points are
    // 100.01 cm and give 1.00 m, while 2834 are 99.98 cm and round to 100.0 cm. The scale applies
    // to both sides of an area, so one square inch at scale 2 becomes 4.00.
    const Case cases[] = {
        {false, 72, 1, false, "1.00 in"},
        {false, 72, 1, true, "2.5 cm"},
        {false, 2835, 1, true, "1.00 m"},
        {false, 2834, 1, true, "100.0 cm"},
        {false, 72, 100, true, "2.54 m"},
        {true, 72 * 72, 1, false, "1.00 in\u00b2"},
        {true, 72 * 72, 1, true, "6.5 cm\u00b2"},
        {true, 72 * 72, 2, false, "4.00 in\u00b2"},
    };
    // The default locale belongs to the whole process, so it is put back at the end for later
    // tests. German writes a decimal comma, which the labels must not pick up.
    const QLocale saved;
    for (const char* locale : {"en_US", "de_DE"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        DocState state{numberedFile(1)};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.text);
            state.setMeasureScale(c.scale);
            state.setMetric(c.metric);
            EXPECT_EQ(state.measureLabel(c.area, c.value), QString::fromUtf8(c.text));
        }
    }
    QLocale::setDefault(saved);
}
