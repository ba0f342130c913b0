#include "system/AppHooks.h"
#include "platform/ColorScheme.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

using namespace parvel;

namespace {

Appearance applicationAppearance()
{
    return DynamicColor::appearanceOf(QGuiApplication::palette());
}

} // namespace

// "system", an empty text or no setting follow the desktop, then and on every later change;
// "light" and "dark" hold whatever the desktop does.
TEST(AppHooks, TheAppearanceFollowsTheDesktopUnlessLightOrDarkIsChosen)
{
    ColorScheme& scheme = ColorScheme::shared();
    const Appearance desktop = scheme.systemAppearance();
    scheme.applyToApplication();

    const std::optional<QString> following[] = {QStringLiteral("system"), QString(""), std::nullopt};
    for (const auto& value : following) {
        const std::string name = value ? value->toStdString() : "<absent>";
        scheme.setAppearance(Appearance::dark);
        AppHooks::applyAppearance(value);
        EXPECT_EQ(applicationAppearance(), Appearance::dark) << name;
        scheme.setAppearance(Appearance::light);
        EXPECT_EQ(applicationAppearance(), Appearance::light) << name;
        EXPECT_EQ(Palette::ink.resolve(), QColor(0x0B, 0x0B, 0x0B)) << name;
    }

    for (const Appearance chosen : {Appearance::dark, Appearance::light}) {
        AppHooks::applyAppearance(chosen == Appearance::dark ? "dark" : "light");
        for (const Appearance desktopNow : {Appearance::light, Appearance::dark}) {
            scheme.setAppearance(desktopNow);
            EXPECT_EQ(applicationAppearance(), chosen);
            EXPECT_EQ(scheme.appearance(), chosen);
        }
    }
    // Back to following: the desktop's current choice shows at once.
    scheme.setAppearance(Appearance::dark);
    AppHooks::applyAppearance(QStringLiteral("system"));
    EXPECT_EQ(applicationAppearance(), Appearance::dark);

    scheme.setAppearance(desktop);
}
