#include "platform/Palette.h"
#include "platform/ColorScheme.h"

#include <gtest/gtest.h>

#include <QDBusVariant>
#include <QGuiApplication>
#include <QSignalSpy>

using namespace parvel;

namespace {

// Restores the application's palette and appearance a test changed.
class AppearanceGuard {
public:
    AppearanceGuard()
        : m_palette(QGuiApplication::palette()), m_appearance(ColorScheme::shared().appearance())
    {
    }
    ~AppearanceGuard()
    {
        ColorScheme::shared().setAppearance(m_appearance);
        QGuiApplication::setPalette(m_palette);
    }

private:
    QPalette m_palette;
    Appearance m_appearance;
};

} // namespace

// The other names are the palette's own entries, not copies that could drift apart; and the
// two greys called "field" by different screens stay two colours.
TEST(Palette, OtherNamesAreThePalettesEntries)
{
    EXPECT_EQ(&Palette::accent, &Palette::brand);
    EXPECT_EQ(&Palette::hoverFill, &Palette::chip);
    EXPECT_EQ(&Palette::surface, &Palette::card);
    EXPECT_EQ(&AppColors::field, &Palette::chip);
    EXPECT_EQ(&AppColors::background, &Palette::field);
    EXPECT_EQ(&Theme::textSecondary, &Palette::inkSoft);
    EXPECT_EQ(&Theme::secondaryText, &Palette::muted);
    EXPECT_EQ(&canvasBackground, &Palette::field);

    EXPECT_EQ(Palette::field.resolve(Appearance::light), QColor(0xF6, 0xF7, 0xFA));
    EXPECT_EQ(Palette::field.resolve(Appearance::dark), QColor(0x0F, 0x10, 0x12));
    EXPECT_EQ(AppColors::field.resolve(Appearance::light), QColor(0xF1, 0xF3, 0xF7));
    EXPECT_EQ(AppColors::field.resolve(Appearance::dark), QColor(0x26, 0x28, 0x2E));
}

TEST(Palette, ColoursResolveAgainstThePaletteTheyAreDrawnIn)
{
    EXPECT_EQ(Palette::selected.resolve(applicationPalette(Appearance::light)),
              QColor(0xEE, 0xF3, 0xFF));
    EXPECT_EQ(Palette::selected.resolve(applicationPalette(Appearance::dark)),
              QColor(0x1A, 0x25, 0x47));
    // Fully opaque, whatever bits the 24-bit value carried above its colour.
    EXPECT_EQ(dynamicColor(0xFF123456, 0x654321).resolve(Appearance::light).alpha(), 255);
    EXPECT_EQ(dynamicColor(0xFF123456, 0x654321).resolve(Appearance::light), QColor(0x123456));
}

TEST(ColorScheme, ReadsThePortalsColourSchemeValue)
{
    struct Case {
        QVariant value;
        std::optional<Appearance> expected;
    };
    const QList<Case> cases = {
        {QVariant::fromValue(uint(1)), Appearance::dark},
        {QVariant::fromValue(uint(2)), Appearance::light},
        {QVariant::fromValue(uint(0)), std::nullopt}, // no preference: the platform decides
        {QVariant::fromValue(uint(7)), std::nullopt},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(1)))), Appearance::dark},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(2))))),
         Appearance::light},
        {QVariant(QStringLiteral("dark")), std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColorScheme::fromPortalValue(c.value), c.expected) << c.value.typeName();
}

// Once applied, a change of appearance repaints the application: its palette turns dark and
// every palette colour resolved against it follows.
TEST(ColorScheme, AChangeOfAppearanceRecoloursTheApplication)
{
    AppearanceGuard guard;
    ColorScheme& scheme = ColorScheme::shared();
    scheme.setAppearance(Appearance::light);
    scheme.applyToApplication();
    EXPECT_EQ(Palette::ink.resolve(), QColor(0x0B, 0x0B, 0x0B));

    QSignalSpy changed(&scheme, &ColorScheme::appearanceChanged);
    scheme.setAppearance(Appearance::dark);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(0x1B, 0x1D, 0x21));
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Text), QColor(0xF3, 0xF4, 0xF6));
    EXPECT_EQ(Palette::ink.resolve(), QColor(0xF3, 0xF4, 0xF6));

    scheme.setAppearance(Appearance::dark);
    EXPECT_EQ(changed.size(), 1); // no news is no signal
}
