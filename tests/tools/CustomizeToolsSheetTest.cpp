/*
 * Exercises the sheet that edits the tool row, with the row's items in one list and the items
 * still on offer in another. A sheet reads its starting row from Settings, changes its own list
 * through add, remove, move or restoreDefaults, and writes it back on accept but not on reject.
 * Tests that need a certain row therefore save it before they build the sheet.
 */
#include "tools/CustomizeToolsSheet.h"

#include "document/Mark.h"
#include "platform/Settings.h"
#include "window/ToolRowConfig.h"

#include <QListWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

class CustomizeToolsSheetTest : public ::testing::Test {
protected:
    void SetUp() override { settings = std::make_unique<Settings>(dir.filePath("s.json")); }

    // The add rows' buttons of the right list, by id, enabled or not.
    QMap<QString, bool> addButtons(const CustomizeToolsSheet& sheet)
    {
        // Buttons are keyed by object name, which carries the item's id. Calling value on the
        // result gives false for an id without a button as well as for a disabled one.
        QMap<QString, bool> out;
        for (QToolButton* button : sheet.addList()->findChildren<QToolButton*>())
            out.insert(button->objectName(), button->isEnabled());
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<Settings> settings;
};

TEST_F(CustomizeToolsSheetTest, TheDefaultRowOffersTheOtherToolsAndEveryQuickButton)
{
    CustomizeToolsSheet sheet(*settings);
    // The heading leaves out separators: 19 rows less 5 separators make 14.
    EXPECT_EQ(sheet.heading(), "In the tool row (14 of 18)");
    EXPECT_EQ(sheet.rowList()->count(), 19);
    QStringList quick;
    for (const ToolRowConfig::Quick& q : ToolRowConfig::quickButtons())
        quick << q.id;
    EXPECT_EQ(sheet.available(), QStringList({"line", "link", "redact", "field", "crop", "measure",
                                              "eraser", "whiteout"}) +
                                     quick);
    // The separator's add row comes first and has no second line; two headings follow.
    EXPECT_EQ(sheet.addList()->count(), 1 + 1 + 8 + 1 + 11);
    EXPECT_EQ(sheet.addList()->item(1)->text(), "Tools");
    EXPECT_EQ(sheet.addList()->item(10)->text(), "Quick buttons");
    EXPECT_EQ(sheet.addList()->item(0)->data(Qt::UserRole), "|");

    // An added item leaves the offer at once; removed, it comes back at its place.
    sheet.add("crop");
    EXPECT_FALSE(sheet.available().contains("crop"));
    EXPECT_EQ(sheet.items().last(), "crop");
    sheet.remove(int(sheet.items().size()) - 1);
    EXPECT_EQ(sheet.available().indexOf("crop"), 4);
}

TEST_F(CustomizeToolsSheetTest, AFullRowTakesOnlySeparatorsAndNothingTrimsIt)
{
    // Twenty is over the limit of 18, but the limit applies to adding, not to a row already
    // stored. Adding eraser leaves the 21 items (20 marks and a separator) as they are; another
    // separator makes 22.
    QStringList twenty;
    for (Mark mark : allMarks().mid(0, 20))
        twenty << rawValue(mark);
    ToolRowConfig::save(*settings, twenty + QStringList{"|"});
    CustomizeToolsSheet sheet(*settings);
    EXPECT_EQ(sheet.heading(), "In the tool row (20 of 18)");
    EXPECT_TRUE(sheet.isFull());
    QMap<QString, bool> buttons = addButtons(sheet);
    EXPECT_TRUE(buttons.value("|"));
    EXPECT_FALSE(buttons.value("eraser"));
    EXPECT_FALSE(buttons.value("q:tools"));
    sheet.add("eraser");
    EXPECT_EQ(sheet.items().size(), 21);
    sheet.add("|");
    EXPECT_EQ(sheet.items().size(), 22);

    sheet.remove(0);
    sheet.remove(0);
    EXPECT_TRUE(sheet.isFull()); // 18 is still full
    sheet.remove(0);
    EXPECT_EQ(sheet.heading(), "In the tool row (17 of 18)");
    EXPECT_TRUE(addButtons(sheet).value("eraser"));
}

TEST_F(CustomizeToolsSheetTest, RepeatsAndUnknownIdsAreRowsOfTheirOwn)
{
    ToolRowConfig::save(*settings, {"ink", "ink", "q:gone"});
    CustomizeToolsSheet sheet(*settings);
    EXPECT_EQ(sheet.rowList()->count(), 3);
    EXPECT_EQ(sheet.count(), 3);
    EXPECT_FALSE(sheet.available().contains("q:gone"));
    // The other "ink" is still in the row, so the tool stays off the offer.
    sheet.remove(0);
    EXPECT_EQ(sheet.items(), QStringList({"ink", "q:gone"}));
    EXPECT_FALSE(sheet.available().contains("ink"));
}

TEST_F(CustomizeToolsSheetTest, MovingFollowsTheListMoveRule)
{
    ToolRowConfig::save(*settings, {"a", "b", "c", "d", "e"});
    CustomizeToolsSheet sheet(*settings);
    // Taking out rows 0 and 2 leaves b, d, e. Both stood before offset 4, so the target drops to
    // 2, and a and c land between d and e in their old order.
    sheet.move({0, 2}, 4); // offsets count before the move
    EXPECT_EQ(sheet.items(), QStringList({"b", "d", "a", "c", "e"}));
    sheet.move({4}, 0);
    EXPECT_EQ(sheet.items(), QStringList({"e", "b", "d", "a", "c"}));
    // Offset 5 is the end of the five-item row.
    sheet.move({1}, 5);
    EXPECT_EQ(sheet.items(), QStringList({"e", "d", "a", "c", "b"}));
}

TEST_F(CustomizeToolsSheetTest, OnlyDoneStores)
{
    ToolRowConfig::save(*settings, {"ink"});
    {
        CustomizeToolsSheet sheet(*settings);
        sheet.restoreDefaults();
        EXPECT_EQ(sheet.items(), ToolRowConfig::defaultRow());
        sheet.reject();
    }
    EXPECT_EQ(ToolRowConfig::load(*settings), QStringList({"ink"}));

    CustomizeToolsSheet sheet(*settings);
    sheet.remove(0);
    sheet.accept();
    EXPECT_EQ(settings->value("toolRow"), QVariant(QString("")));
    // The next presentation starts from the default row again.
    EXPECT_EQ(CustomizeToolsSheet(*settings).items(), ToolRowConfig::defaultRow());

    // The stored row is still the emptied one, so this sheet starts from the default row and saves
    // it with the addition at its end.
    CustomizeToolsSheet adding(*settings);
    adding.add("q:translate");
    adding.accept();
    EXPECT_EQ(ToolRowConfig::load(*settings).last(), "q:translate");
}

} // namespace
