// The signature look: the stamp's size rules, the setting's three values and the date line.

#include "signatures/SignLook.h"
#include "platform/Settings.h"
#include "platform/SystemUser.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// One opaque colour throughout, so that a single pixel of a stamp tells whether it belongs to the
// drawing.
QImage drawing(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0, 0, 120));
    return image;
}

// Sets the look for one scope. A null string removes the setting, and the destructor removes it
// too instead of putting back an earlier value, so a test ends with it unset.
struct LookSetting {
    explicit LookSetting(const QString& value)
    {
        if (value.isNull())
            Settings::shared().remove(QStringLiteral("signLook"));
        else
            Settings::shared().setValue(QStringLiteral("signLook"), value);
    }
    ~LookSetting() { Settings::shared().remove(QStringLiteral("signLook")); }
};

TEST(SignLook, DrawingPartKeepsTheDrawingsProportions)
{
    // The width is the drawing's proportion times 51.52 points: 300 / 100 × 51.52 = 154.56.
    EXPECT_NEAR(signLookDrawingWidth({300, 100}), 154.56, 1e-9);
    EXPECT_NEAR(signLookDrawingWidth({300, 0}), 300 * 51.52, 1e-9); // as if 1 point high
    // Twice as wide a drawing widens the stamp by exactly its drawing part, at 4 px a point.
    const QImage narrow = drawSignLookStamp(drawing(300, 100), QStringLiteral("Ann"));
    const QImage wide = drawSignLookStamp(drawing(600, 100), QStringLiteral("Ann"));
    // 224 pixels at 4 a point make the stamp 56 points high, whatever the drawing's shape.
    EXPECT_EQ(narrow.height(), 224);
    // Whole pixels are compared with 618.24, hence the tolerance of 2.
    EXPECT_NEAR(wide.width() - narrow.width(), 154.56 * 4, 2);
}

TEST(SignLook, TheSettingChoosesWhatIsPlaced)
{
    const QImage hand = drawing(300, 100);
    {
        LookSetting unset{QString()};
        // Equal cache keys mean the very same image came back, not a redrawn copy that looks
        // alike.
        EXPECT_EQ(applySignLook(hand).cacheKey(), hand.cacheKey());
    }
    {
        LookSetting look(QStringLiteral("hand"));
        EXPECT_EQ(applySignLook(hand).cacheKey(), hand.cacheKey());
    }
    QImage both, text;
    {
        LookSetting look(QStringLiteral("both"));
        both = applySignLook(hand);
    }
    {
        // A value that is neither \"hand\" nor \"both\" gives the text look.
        LookSetting look(QStringLiteral("anything"));
        text = applySignLook(hand);
    }
    EXPECT_EQ(both.height(), 224);
    EXPECT_EQ(text.height(), 224);
    // "both" ends in the drawing's blue; the text look has none of it there.
    const QColor end = both.pixelColor(both.width() - 4 * 4 - 8, 112);
    EXPECT_EQ(end.alpha(), 255);
    EXPECT_EQ(end.blue(), 120);
    // The name is the same on both sides, so its width cancels out and the drawing's part remains.
    EXPECT_EQ(both.width() - text.width(),
              drawSignLookStamp(hand, signLookName()).width() -
                  drawSignLookStamp(std::nullopt, signLookName()).width());
}

TEST(SignLook, TextLookGrowsWithTheNameAndSignedOutUsesTheComputersUser)
{
    const QImage shortName = drawSignLookStamp(std::nullopt, QStringLiteral("Al"));
    const QImage longName = drawSignLookStamp(std::nullopt, QStringLiteral("Alexandra Wilhelmina"));
    EXPECT_GT(longName.width(), shortName.width() + 4 * 100);
    EXPECT_EQ(signLookName(), SystemUser::fullName());
}

TEST(SignLook, DateLineEndsWithTheZonesAbbreviationOrASpace)
{
    const QDateTime winter(QDate(2026, 1, 15), QTime(9, 30), QTimeZone("Europe/Paris"));
    EXPECT_TRUE(signLookDate(winter).endsWith(QStringLiteral(" CET")))
        << signLookDate(winter).toStdString();
    // 3 * 3600 + 1800 seconds is UTC+3:30, a plain offset without an abbreviation, so the line
    // ends in the space that would precede it.
    const QDateTime offset(QDate(2026, 1, 15), QTime(9, 30), QTimeZone(3 * 3600 + 1800));
    EXPECT_TRUE(signLookDate(offset).endsWith(u' ')) << signLookDate(offset).toStdString();
    EXPECT_FALSE(signLookDate(offset).trimmed().isEmpty());
}

} // namespace
} // namespace parvel
