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
