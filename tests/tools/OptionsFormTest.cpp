/*
 * Checks how tool options are turned into text and controls, first through free functions for
 * numbers, colours and labels, then through a live form. The form writes into a dictionary owned
 * by the test and calls back on each change, so the tests read that dictionary and a counter after
 * every write or key press. Some updates need the event loop to run, which is why short waits
 * stand between an action and the look at the controls.
 */
#include "tools/OptionsForm.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

TEST(OptionValueTexts, SliderValuesAreWholeOrHaveTwoDecimals)
{
    struct Case {
        double value;
        std::optional<double> step;
        const char* text;
    };
    // A value goes to the nearest step: 0.6 / 0.25 = 2.4 gives two steps, 0.50, while 0.63 / 0.25
    // = 2.52 gives three, 0.75. Whole results drop their decimals. With no step the value is
    // rounded to a whole number, halves away from zero, so -2.5 becomes -3.
    const std::vector<Case> cases = {
        {0.5, 0.25, "0.50"}, {1, 0.25, "1"},     {0.6, 0.25, "0.50"}, {0.63, 0.25, "0.75"},
        {42.4, {}, "42"},    {42.5, {}, "43"},   {-2.5, {}, "-3"},    {0.4, {}, "0"},
        {75, 5, "75"},       {0.1, 0.1, "0.10"}, {3, 0.5, "3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rangeValueText(c.value, c.step), QString::fromLatin1(c.text)) << c.value;

    ToolOption narrow;
    narrow.min = 0;
    narrow.max = 0.5;
    // A span of 0.5 is widened to 1 from the lower bound; with no bounds at all the range is 0 to
    // 100.
    EXPECT_EQ(rangeBounds(narrow), std::make_pair(0.0, 1.0));
    EXPECT_EQ(rangeBounds(ToolOption{}), std::make_pair(0.0, 100.0));
}

TEST(OptionValueTexts, NumbersColoursAndChoiceLabels)
{
    EXPECT_EQ(filterNumber("12a"), "12");
    // Characters are filtered, not parsed: digits, dots and minus signs stay wherever they stand,
    // even when the result is no number.
    EXPECT_EQ(filterNumber("-1.2.3x-"), "-1.2.3-");
    EXPECT_EQ(readColor("ff8000"), readColor("#FF8000"));
    EXPECT_EQ(readColor("#ff8000#"), QColor(255, 128, 0));
    EXPECT_EQ(readColor(""), QColor(Qt::black));
    EXPECT_EQ(readColor("zz"), QColor(Qt::black));
    // Read as 0x000fff: red 00, green 0f, blue ff.
    EXPECT_EQ(readColor("#fff"), QColor(0, 15, 255)); // three digits are a number, not shorthand
    EXPECT_EQ(colorText(QColor(255, 128, 0)), "#ff8000");
    // Fractions are cut, not rounded: 0.5 × 255 = 127.5 gives 7f, and 0.999 × 255 = 254.7 gives
    // fe.
    EXPECT_EQ(colorText(QColor::fromRgbF(0.5f, 0.999f, 0)), "#7ffe00");

    EXPECT_EQ(humanizeChoice("jpeg"), "JPEG");
    EXPECT_EQ(humanizeChoice("a4"), "A4");
    // Separators become spaces and just the first letter is raised, unlike the format and paper
    // names above, which are put wholly in capitals.
    EXPECT_EQ(humanizeChoice("to-pdf"), "To pdf");
    EXPECT_EQ(humanizeChoice("keep_all"), "Keep all");
    EXPECT_EQ(humanizeChoice("A4"), "A4");
    EXPECT_EQ(humanizeChoice("Letter"), "Letter");
    EXPECT_EQ(humanizeChoice(""), "");
}

TEST(OptionValueTexts, ShortChoiceListsInSmallFormsAreRadioRows)
{
    ToolOption four;
    four.choices = QStringList{"a", "b", "c", "d"};
    ToolOption five = four;
    five.choices->append("e");
    // Both limits are tried at their edge: four choices pass and five fail, and a second argument
    // of 3 passes where 4 fails.
    EXPECT_TRUE(selectAsRadios(four, 3));
    EXPECT_FALSE(selectAsRadios(four, 4));
    EXPECT_FALSE(selectAsRadios(five, 3));
    // An option with no choice list counts as short enough.
    EXPECT_TRUE(selectAsRadios(ToolOption{}, 2));
}

TEST(OptionsFormWidget, PresetsHideOptionsUntilCustomAndNumbersAreFilteredAsASecondChange)
{
    ToolOption number;
    number.key = "dpi";
    number.type = "number";
    ToolOption menu;
    menu.key = "format";
    menu.type = "select";
    menu.choices = QStringList{"png", "jpeg"};
    ToolPresets presets;
    presets.key = "level";
    presets.defaultID = "small";
    ToolPresets::Item small;
    small.id = "small";
    presets.items = {small};
    ToolPresets::Item custom;
    custom.id = "custom";
    presets.custom = custom;

    OptionValues values;
    int changes = 0;
    // The form keeps working on this dictionary, so it is declared first and outlives the form.
    OptionsForm form({number, menu}, values, presets, [&] { ++changes; });
    EXPECT_EQ(form.currentPreset(), "small");
    EXPECT_TRUE(form.visibleOptions().isEmpty());
    EXPECT_EQ(changes, 0); // showing is no change

    form.write("level", "custom");
    EXPECT_EQ(form.visibleOptions().size(), 2);
    EXPECT_EQ(changes, 1);
    form.write("dpi", "15x");
    EXPECT_EQ(values.value("dpi"), "15");
    // One change for the text as typed and a second for the filtered "15", on top of the one for
    // the preset.
    EXPECT_EQ(changes, 3);
    form.write("level", "small");
    EXPECT_TRUE(form.visibleOptions().isEmpty());
    EXPECT_EQ(values.value("dpi"), "15"); // typed values stay
    QTest::qWait(10);
    // Back under custom, the controls show what the dictionary holds.
    form.write("level", "custom");
    QTest::qWait(10);
    const QList<QLineEdit*> fields = form.findChildren<QLineEdit*>();
    ASSERT_FALSE(fields.isEmpty());
    bool shown = false;
    // The fields aren't told apart here; it is enough that one of them shows the kept value.
    for (QLineEdit* field : fields)
        shown = shown || field->text() == "15";
    EXPECT_TRUE(shown);
}

// The watermark tool's text size, as the catalogue gives it.
ToolOption textSize()
{
    ToolOption size;
    size.key = "fontSize";
    size.type = "range";
    size.label = "Text size";
    size.min = 12;
    size.max = 200;
    size.step = 1;
    size.unit = "pt";
    return size;
}

TEST(OptionsFormWidget, EverySliderMoveWritesItsValueAndTheSliderKeepsTheFocus)
{
    ToolOption text;
    text.key = "text";
    text.type = "text";
    // A copy of the text size option with its key, range and unit replaced. The label stays the
    // same, so the sliders below are told apart by position.
    ToolOption opacity = textSize();
    opacity.key = "opacity";
    opacity.min = 5;
    opacity.max = 100;
    opacity.step = 5;
    opacity.unit = "%";
    OptionValues values{{"fontSize", "60"}, {"opacity", "30"}};
    int changes = 0;
    OptionsForm form({text, textSize(), opacity}, values, std::nullopt, [&] { ++changes; });
    form.resize(400, 300);
    form.show();
    form.activateWindow();
    // Keyboard focus needs an active window; without it the focus checks below would find no
    // widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const QList<QSlider*> sliders = form.findChildren<QSlider*>();
    ASSERT_EQ(sliders.size(), 2);
    QSlider* size = sliders[0];
    size->setFocus();

    struct Case {
        Qt::Key key;
        const char* fontSize;
    };
    // Each key starts from the value the last one left: 60, then 200, 199, 12 and 13. That covers
    // both ends of the range and one step inward from each.
    for (const Case& c : {Case{Qt::Key_End, "200"}, Case{Qt::Key_Left, "199"},
                          Case{Qt::Key_Home, "12"}, Case{Qt::Key_Right, "13"}}) {
        QTest::keyClick(size, c.key);
        QTest::qWait(10);
        EXPECT_EQ(values.value("fontSize"), c.fontSize);
        // The control that has the focus is the same slider, showing what was written.
        EXPECT_EQ(form.findChildren<QSlider*>().value(0), size);
        EXPECT_EQ(QApplication::focusWidget(), size);
        bool labelled = false;
        for (const QLabel* label : form.findChildren<QLabel*>())
            labelled = labelled || label->text() == QString(c.fontSize) + " pt";
        EXPECT_TRUE(labelled) << c.fontSize;
    }
    // A lower bound, because one key press may report more than one change.
    EXPECT_GE(changes, 4);

    // Arrow keys step by the option's own step, and a click on the track writes too.
    QSlider* share = sliders[1];
    share->setFocus();
    QTest::keyClick(share, Qt::Key_Right);
    EXPECT_EQ(values.value("opacity"), "35");
    // Three pixels in from the right end. Where that lands depends on the slider's style, so the
    // checks ask just for a changed value that is still a multiple of 5.
    QTest::mouseClick(share, Qt::LeftButton, {}, QPoint(share->width() - 3, share->height() / 2));
    QTest::qWait(10);
    EXPECT_NE(values.value("opacity"), "35");
    EXPECT_EQ(values.value("opacity").toInt() % 5, 0);
}

TEST(OptionsFormWidget, RadioRowsDrawTheirTitles)
{
    for (const bool on : {false, true}) {
        RadioRow row("English", QString("Latin script"), on);
        row.resize(300, 52);
        QImage image(row.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        // Rendering into an image works without showing the row on screen.
        row.render(&image);
        // The title's letters are dark ink right of the ring, in the upper half of the text.
        int ink = 0;
        // Columns from 46 on leave out the ring. A comparison counts as 1 when true, so the sum is
        // the number of dark pixels.
        for (int y = 4; y < 26; ++y)
            for (int x = 46; x < 200; ++x)
                ink += qGray(image.pixel(x, y)) < 90;
        EXPECT_GT(ink, 20) << "on " << on;
    }
}

} // namespace
