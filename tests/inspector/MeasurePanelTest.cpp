#include "inspector/MeasurePanel.h"
#include "document/DocStateFixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace parvel;
using namespace parvel::test;

namespace {

class MeasurePanelTest : public ::testing::Test {
protected:
    void SetUp() override { state.setView(&view); }
    void type(MeasurePanel& panel, const QString& text, bool commit = true)
    {
        panel.scaleField()->setText(text);
        if (commit)
            QTest::keyClick(panel.scaleField(), Qt::Key_Return);
    }

    DocState state{numberedFile(1)};
    FakeView view;
};

} // namespace

// A comma reads as a decimal point; anything else that is not a whole positive decimal number
// is refused, infinities and absurd scales included.
TEST(MeasureScale, ParsesPointOrComma)
{
    const QList<std::pair<QString, std::optional<double>>> cases = {
        {"100", 100},
        {"2,5", 2.5},
        {"2.5", 2.5},
        {"1e3", 1000},
        {"0", std::nullopt},
        {"-3", std::nullopt},
        {"abc", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5cm", std::nullopt},
        {"", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e400", std::nullopt},
        {"1e12", std::nullopt},
        {"1,5,2", std::nullopt},
        {QString::fromUtf8("٥"), std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(MeasurePanel::parseScale(text), expected) << text.toStdString();
}

// Return applies the scale; unreadable text leaves it and stays as typed; text without Return
// changes nothing, and the panel shows the scale in force when it comes on screen.
TEST_F(MeasurePanelTest, ReturnAppliesTheScale)
{
    {
        MeasurePanel panel(state);
        EXPECT_EQ(panel.scaleField()->text(), "1");
        type(panel, "2,5");
        EXPECT_EQ(state.measureScale(), 2.5);
        for (const char* bad : {"0", "-3", "abc", " 5"}) {
            type(panel, bad);
            EXPECT_EQ(state.measureScale(), 2.5);
            EXPECT_EQ(panel.scaleField()->text(), bad);
        }
        type(panel, "100", false);
        EXPECT_EQ(state.measureScale(), 2.5);
    }
    MeasurePanel again(state);
    EXPECT_EQ(again.scaleField()->text(), "2.5");
}

// The unit picker sets the unit system, and the labels of the next measurements follow the
// unit and the scale.
TEST_F(MeasurePanelTest, UnitsAndScaleMakeTheLabels)
{
    MeasurePanel panel(state);
    panel.inchButton()->click();
    EXPECT_FALSE(state.metric());
    EXPECT_EQ(state.measureLabel(false, 72), "1.00 in");
    EXPECT_EQ(state.measureLabel(true, 72 * 72), "1.00 in²");
    panel.metricButton()->click();
    EXPECT_TRUE(state.metric());
    EXPECT_EQ(state.measureLabel(false, 72), "2.5 cm");
    EXPECT_EQ(state.measureLabel(true, 72 * 72), "6.5 cm²");

    type(panel, "100");
    const QList<std::pair<double, QString>> distances = {
        {72, "2.54 m"}, {36, "1.27 m"}, {7.2, "25.4 cm"}};
    for (const auto& [points, text] : distances)
        EXPECT_EQ(state.measureLabel(false, points), text);
    // Areas stay in square centimetres at any scale.
    EXPECT_EQ(state.measureLabel(true, 72 * 72), "64516.0 cm²");
    panel.inchButton()->click();
    EXPECT_EQ(state.measureLabel(false, 72), "100.00 in");
}
