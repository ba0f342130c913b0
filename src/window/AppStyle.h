#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QWidget;

namespace parvel {

// The program's colours and symbols as the windows of the shell draw them.

// #1A5CFF in both appearances.
QColor brandColor();
// The light value, or the dark one while the widget's palette is dark.
QColor adaptiveColor(QRgb light, QRgb dark, const QWidget* widget);
bool isDarkAppearance(const QWidget* widget);

// A symbol by its name ("doc", "clock", "folder", …) from the desktop's icon theme, falling back
// to the style's own icons.
QIcon symbolIcon(const QString& name);
// The program's own icon from the desktop's icon theme, else the theme's PDF icon, else the
// "doc" symbol. Looking it up reads the theme's folders the first time (several milliseconds).
QIcon appIcon();

} // namespace parvel
