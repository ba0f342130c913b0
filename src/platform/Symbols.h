#pragma once

#include "platform/Palette.h"

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>

namespace parvel {

// The program's symbols, looked up by the names the screens give them ("plus", "trash",
// "checkmark.circle.fill"…). Each name maps to one monochrome icon bundled with the program,
// drawn in the colour asked for; by default the palette's ink, resolved when the icon is painted,
// so icons follow the desktop between light and dark.
class Symbols {
public:
    static bool contains(const QString& name);
    static QStringList names();
    // The bundled file a symbol draws, as a resource path; empty for an unknown name.
    static QString file(const QString& name);

    // A null icon for an unknown name.
    static QIcon icon(const QString& name, const DynamicColor& color = Palette::ink);
    static QIcon icon(const QString& name, const QColor& color);

    // Starts reading the symbol's drawing in `color` on a worker, for a paint to come (an icon
    // made of it does so by itself). Only on the application's thread; elsewhere nothing.
    static void readAhead(const QString& name, const QColor& color);

    // The symbol drawn into a square image of `size` pixels; a null image for an unknown name.
    static QImage image(const QString& name, int size, const QColor& color);

    // The symbol's SVG with its colour-scheme colours replaced by `color`.
    static QByteArray recoloured(const QByteArray& svg, const QColor& color);
};

} // namespace parvel
