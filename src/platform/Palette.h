#pragma once

#include <QColor>
#include <QPalette>
#include <QRgb>

namespace parvel {

enum class Appearance { light, dark };

// A colour with a light and a dark value. It is resolved where it is drawn, against the
// appearance of the widget or application drawing it, so that switching the desktop between
// light and dark recolours the windows without any code of the views' own.
struct DynamicColor {
    QRgb light = 0;
    QRgb dark = 0;

    QColor resolve(Appearance appearance) const
    {
        return QColor::fromRgb(appearance == Appearance::dark ? dark : light);
    }
    // Against a widget's or the application's palette: dark when its window colour is dark.
    QColor resolve(const QPalette& palette) const { return resolve(appearanceOf(palette)); }
    // Against the application's palette, which follows the desktop's colour scheme.
    QColor resolve() const;

    static Appearance appearanceOf(const QPalette& palette)
    {
        return palette.color(QPalette::Window).lightness() < 128 ? Appearance::dark
                                                                 : Appearance::light;
    }

    constexpr bool operator==(const DynamicColor&) const = default;
};

// A colour from two 24-bit values (0xRRGGBB), full opacity. Every two-valued palette entry is
// made this way; a one-valued entry has the same value twice.
constexpr DynamicColor dynamicColor(QRgb light, QRgb dark)
{
    return {light & 0xFFFFFFu, dark & 0xFFFFFFu};
}
// The other names the program's screens use for the same maker.
constexpr DynamicColor adaptiveColor(QRgb light, QRgb dark)
{
    return dynamicColor(light, dark);
}
// This application owns the URL scheme "parvel", so its theme colours always follow the
// appearance.
constexpr DynamicColor themeColor(QRgb light, QRgb dark)
{
    return dynamicColor(light, dark);
}

// The program's named colours. Every screen draws with these; the other names below are the
// same entries under the names some screens know them by, never a second set of values.
struct Palette {
    static constexpr DynamicColor brand = dynamicColor(0x1A5CFF, 0x1A5CFF);
    static constexpr DynamicColor brandPressed = dynamicColor(0x0F47D6, 0x0F47D6);
    static constexpr DynamicColor selected = dynamicColor(0xEEF3FF, 0x1A2547);
    static constexpr DynamicColor red = dynamicColor(0xE5322D, 0xE5322D);
    static constexpr DynamicColor green = dynamicColor(0x12A150, 0x12A150);
    static constexpr DynamicColor ink = dynamicColor(0x0B0B0B, 0xF3F4F6);
    static constexpr DynamicColor inkSoft = dynamicColor(0x4A4F5C, 0xC2C6D0);
    static constexpr DynamicColor muted = dynamicColor(0x6B7180, 0x9AA1AE);
    static constexpr DynamicColor faint = dynamicColor(0x8A90A0, 0x7D8492);
    static constexpr DynamicColor hairline = dynamicColor(0xE6E9EF, 0x2E3138);
    // Two soft greys that are easy to mix up: `chip` fills chips, soft buttons and the search
    // and input boxes of the tool screens; `field` is the paler backdrop behind pages, lists and
    // the options form's text areas.
    static constexpr DynamicColor chip = dynamicColor(0xF1F3F7, 0x26282E);
    static constexpr DynamicColor field = dynamicColor(0xF6F7FA, 0x0F1012);
    static constexpr DynamicColor card = dynamicColor(0xFFFFFF, 0x1B1D21);

    // The document window's and panels' names for the same colours.
    static constexpr const DynamicColor& accent = brand;
    static constexpr const DynamicColor& accentPressed = brandPressed;
    static constexpr const DynamicColor& accentSoft = selected;
    static constexpr const DynamicColor& ink2 = inkSoft;
    static constexpr const DynamicColor& border = hairline;
    static constexpr const DynamicColor& hoverFill = chip;
    static constexpr const DynamicColor& backdrop = field;
    static constexpr const DynamicColor& surface = card;
};

// The brand blue as the shell tints its windows; the canvas backdrop behind the pages; the muted
// text of the utilities' notes.
inline constexpr const DynamicColor& canvasBackground = Palette::field;
inline constexpr const DynamicColor& appMutedColor = Palette::muted;

// The tool screens' and the assistant's names. Note that their `field` is the palette's `chip`
// (#F1F3F7), not the palette's `field`, and their `background` is the palette's `field`.
struct AppColors {
    static constexpr const DynamicColor& brand = Palette::brand;
    static constexpr const DynamicColor& tint = Palette::selected;
    static constexpr const DynamicColor& red = Palette::red;
    static constexpr const DynamicColor& green = Palette::green;
    static constexpr const DynamicColor& ink = Palette::ink;
    static constexpr const DynamicColor& icon = Palette::inkSoft;
    static constexpr const DynamicColor& muted = Palette::muted;
    static constexpr const DynamicColor& faint = Palette::faint;
    static constexpr const DynamicColor& background = Palette::field;
    static constexpr const DynamicColor& field = Palette::chip;
    static constexpr const DynamicColor& card = Palette::card;
    static constexpr const DynamicColor& border = Palette::hairline;
};

// The signature sheets' and panel's names.
struct AppPalette {
    static constexpr const DynamicColor& accent = Palette::brand;
    static constexpr const DynamicColor& line = Palette::hairline;
    static constexpr const DynamicColor& hint = Palette::faint;
    static constexpr const DynamicColor& mutedText = Palette::muted;
    static constexpr const DynamicColor& rowText = Palette::inkSoft;
    static constexpr const DynamicColor& softFill = Palette::chip;
    static constexpr const DynamicColor& softText = Palette::ink;
    static constexpr const DynamicColor& tintedFill = Palette::selected;
};

// The stamps', signature requests', translation's and start page's names. `textSecondary` is
// the darker grey (inkSoft) and `secondaryText` the muted one: two names, two colours.
struct Theme {
    static constexpr const DynamicColor& accent = Palette::brand;
    static constexpr const DynamicColor& accentSoft = Palette::selected;
    static constexpr const DynamicColor& accentTint = Palette::selected;
    static constexpr const DynamicColor& textPrimary = Palette::ink;
    static constexpr const DynamicColor& primaryText = Palette::ink;
    static constexpr const DynamicColor& textSecondary = Palette::inkSoft;
    static constexpr const DynamicColor& textMuted = Palette::muted;
    static constexpr const DynamicColor& secondaryText = Palette::muted;
    static constexpr const DynamicColor& tertiaryText = Palette::faint;
    static constexpr const DynamicColor& hairline = Palette::hairline;
    static constexpr const DynamicColor& softFill = Palette::chip;
    static constexpr const DynamicColor& chip = Palette::chip;
    static constexpr const DynamicColor& windowBackground = Palette::field;
    static constexpr const DynamicColor& well = Palette::field;
    static constexpr const DynamicColor& card = Palette::card;
    static constexpr const DynamicColor& success = Palette::green;
    static constexpr const DynamicColor& green = Palette::green;
    static constexpr const DynamicColor& danger = Palette::red;
};

// A Qt palette drawn from the named colours, so that the standard widgets (fields, lists,
// menus, scroll bars) match the screens drawn with the palette in either appearance.
QPalette applicationPalette(Appearance appearance);

} // namespace parvel
