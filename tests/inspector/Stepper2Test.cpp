/*
 * Drives a Stepper2 through its buttons, its slider and setValue, then checks the value, the text
 * and the signals that result. A click or slide that moves the value emits valueChanged, while a
 * value set by the parent updates the controls silently. No window is shown, since clicks and
 * slider moves go straight to the child widgets.
 */
#include "inspector/Stepper2.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>

using namespace parvel;

TEST(Stepper2, MinusAndPlusStopAtTheRangesEnds)
{
    // A full step from 19.8 would give 20.3, so the first click lands on 20, and the second moves
    // nothing and emits nothing.
    Stepper2 stepper(19.8, 0.5, 20, 0.5, QStringLiteral("pt"));
    QSignalSpy changed(&stepper, &Stepper2::valueChanged);
    stepper.plusButton()->click();
    EXPECT_DOUBLE_EQ(stepper.value(), 20);
    stepper.plusButton()->click();
    EXPECT_DOUBLE_EQ(stepper.value(), 20);
    EXPECT_TRUE(stepper.plusButton()->isEnabled()); // never disabled, even at a bound
    EXPECT_EQ(changed.size(), 1);

    // Setting the value is silent, so the count stays at 1 here and through both clicks at the
    // lower end.
    stepper.setValue(0.5);
    stepper.minusButton()->click();
    EXPECT_DOUBLE_EQ(stepper.value(), 0.5);
    stepper.minusButton()->click();
    EXPECT_DOUBLE_EQ(stepper.value(), 0.5);
    EXPECT_EQ(changed.size(), 1);

    stepper.plusButton()->click();
    EXPECT_DOUBLE_EQ(stepper.value(), 1);
    EXPECT_EQ(stepper.text(), "1 pt");
}

TEST(Stepper2, TheSliderMovesOverTheRangeInSteps)
{
    // The slider counts steps from the minimum: (72 - 1) / 1 gives 71 positions above 0, 12 sits
    // at 11, and position 23 means 1 + 23 = 24.
    Stepper2 stepper(12, 1, 72, 1, QStringLiteral("pt"));
    EXPECT_EQ(stepper.slider()->minimum(), 0);
    EXPECT_EQ(stepper.slider()->maximum(), 71);
    EXPECT_EQ(stepper.slider()->value(), 11);
    QSignalSpy changed(&stepper, &Stepper2::valueChanged);
    stepper.slider()->setValue(23);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_DOUBLE_EQ(stepper.value(), 24);
    EXPECT_EQ(stepper.text(), "24 pt");
    stepper.setValue(7); // the parent's value moves the slider without calling back
    EXPECT_EQ(stepper.slider()->value(), 6);
    EXPECT_EQ(changed.size(), 1);
}

// Whole numbers read as such, others with one decimal and a point, whatever the locale.
TEST(Stepper2, ValueTextAndUnit)
{
    // A default-constructed QLocale takes the default in force, which is put back at the end so
    // that later tests do not run in German.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c :
         {Case{12, "12 pt"}, Case{0.5, "0.5 pt"}, Case{1.5, "1.5 pt"}, Case{2.25, "2.2 pt"},
          Case{-3, "-3 pt"}, Case{1e20, "100000000000000000000 pt"}})
        EXPECT_EQ(Stepper2::valueText(c.value, QStringLiteral("pt")), c.text) << c.value;
    Stepper2 stepper(1.5, 0.5, 20, 0.5, QStringLiteral("pt"));
    EXPECT_EQ(stepper.text(), "1.5 pt");
    QLocale::setDefault(before);
}
