#pragma once

#include "platform/Palette.h"

#include <QPalette>

class QWidget;

namespace parvel {

// Gives one palette role of `widget` a two-valued colour, resolved against the appearance of
// what it is drawn on (its parent, else the application) now and again whenever that palette
// changes, so that a widget given its own colour still follows a switch between light and dark
// while it is shown. With
// `disabledToo` false the disabled look stays the style's.
void setThemedColor(QWidget* widget, QPalette::ColorRole role, const DynamicColor& color,
                    bool disabledToo = true);

} // namespace parvel

namespace parvel {

// Many widgets take their colours once, when they are made: a palette role or a style sheet
// with the palette's value for the appearance of that moment. After a switch of appearance this
// turns, in every widget, each colour of the program's palette given for the other appearance
// into the same entry's value for `to`; colours outside the palette stay as they are.
void recolourWidgets(Appearance to);

// The same turn for one colour, and for the colours written in a style sheet (#rrggbb,
// #aarrggbb, rgb() and rgba()). White turns into the dark card colour only as a background:
// as text it is the literal white of text on the brand blue.
QColor recoloured(const QColor& color, Appearance to, bool background);
QString recolouredStyleSheet(const QString& sheet, Appearance to);

} // namespace parvel
