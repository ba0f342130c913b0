/*
 * Drives the details form with simulated keys and checks both directions: typing saves the whole
 * set of fields to Settings together with a time, and a change of the stored copy shows up in the
 * open fields. Form and store share the keys myDetails, myDetailsAt and aiUsesDetails.
 */
#include "document/MyDetails.h"
#include "platform/Settings.h"
#include "settings/MyDetailsForm.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace parvel;

namespace {

class MyDetailsFormTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
};

// Positions passed to form.field(). They must follow the order of the fields, or the tests would
// type into one field and expect the text in another.
constexpr std::size_t kName = 0, kCity = 5;

} // namespace

TEST_F(MyDetailsFormTest, OpeningWritesNothingAndEachKeystrokeSavesAllNine)
{
    {
        MyDetailsForm form(settings);
        form.show();
        EXPECT_FALSE(settings.contains("myDetails"));
        EXPECT_FALSE(settings.contains("myDetailsAt"));
        EXPECT_TRUE(form.aiSwitch()->isChecked());
        EXPECT_EQ(form.findChild<QLabel*>("myDetailsNote")->text(),
                  "Kept on this computer. Ask AI only receives them when you ask it to fill a "
                  "form and this is on.");
    }
    MyDetailsForm form(settings);
    form.show();
    QTest::keyClicks(form.field(kCity), "P");
    MyDetails expected;
    expected.city = "P";
    // Equality covers the untouched fields as well, which must have been saved as empty texts.
    EXPECT_EQ(loadMyDetails(settings), expected);
    EXPECT_GT(settings.doubleValue("myDetailsAt"), 0);

    form.aiSwitch()->click();
    EXPECT_EQ(settings.value("aiUsesDetails"), QVariant(false));
    EXPECT_EQ(loadMyDetails(settings), expected); // the switch leaves the details alone

    // Cleared, every field saves as an empty text, and nothing is left to fill with.
    form.field(kCity)->selectAll();
    QTest::keyClick(form.field(kCity), Qt::Key_Backspace);
    // Clearing the form leaves a stored copy with empty texts rather than removing the key, so the
    // key is present although the details count as empty.
    EXPECT_TRUE(settings.contains("myDetails"));
    EXPECT_TRUE(loadMyDetails(settings).isEmpty());
}

TEST_F(MyDetailsFormTest, ANewerStoredCopyShowsAndTheNextKeystrokeKeepsIt)
{
    MyDetails first;
    first.name = "Ada";
    saveMyDetails(first, settings);
    MyDetailsForm form(settings);
    form.show();
    EXPECT_EQ(form.field(kName)->text(), "Ada");

    // A pull takes the account's copy while the tab is open.
    MyDetails pulled;
    pulled.name = "Ada Lovelace";
    pulled.city = "London";
    // Written straight to the store, without saveMyDetails, so the form has to notice the change
    // of the setting itself.
    settings.setValue("myDetails", pulled.toJson());
    EXPECT_EQ(form.field(kName)->text(), "Ada Lovelace");
    EXPECT_EQ(form.field(kCity)->text(), "London");

    form.field(kCity)->end(false);
    QTest::keyClicks(form.field(kCity), "W");
    pulled.city = "LondonW";
    // A keystroke saves all fields, so a form still showing the old name would put "Ada" back over
    // "Ada Lovelace" here.
    EXPECT_EQ(loadMyDetails(settings), pulled);
}
