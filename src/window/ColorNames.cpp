/*
 * Matches arbitrary colours against a fixed row of swatches, by the sum of their red, green and
 * blue differences. Matching needs a colour close to one given swatch, while naming takes the
 * nearest however far it is, so a colour can be named after a swatch it doesn't match.
 */
#include "window/ColorNames.h"

#include <QCoreApplication>

#include <array>
#include <cmath>

namespace parvel {

namespace {

// Must keep the order and count of swatchColors, whose index picks the name. The strings are only
// marked here and translated at each lookup.
const std::array<const char*, 7> names = {
    QT_TRANSLATE_NOOP("ColorNames", "Black"),  QT_TRANSLATE_NOOP("ColorNames", "Red"),
    QT_TRANSLATE_NOOP("ColorNames", "Orange"), QT_TRANSLATE_NOOP("ColorNames", "Yellow"),
    QT_TRANSLATE_NOOP("ColorNames", "Green"),  QT_TRANSLATE_NOOP("ColorNames", "Blue"),
    QT_TRANSLATE_NOOP("ColorNames", "Purple"),
};

const QColor clear(Qt::transparent);

// Runs from 0 for equal colours to 3 for black against white; alpha plays no part.
double distance(const QColor& a, const QColor& b)
{
    return std::abs(a.redF() - b.redF()) + std::abs(a.greenF() - b.greenF()) +
           std::abs(a.blueF() - b.blueF());
}

} // namespace

const QList<QColor>& swatchColors()
{
    static const QList<QColor> colors = {
        QColor(0, 0, 0),
        QColor::fromRgbF(0.9f, 0.2f, 0.18f),
        QColor::fromRgbF(1.0f, 0.58f, 0.1f),
        QColor::fromRgbF(1.0f, 0.84f, 0.2f),
        QColor::fromRgbF(0.2f, 0.72f, 0.35f),
        QColor::fromRgbF(0.1f, 0.36f, 1.0f),
        QColor::fromRgbF(0.6f, 0.3f, 0.9f),
    };
    return colors;
}

bool colorsMatch(const QColor& current, const QColor& swatch)
{
    // Only the exact Qt::transparent value is the clear swatch, as == compares the red, green and
    // blue too.
    if (swatch == clear)
        return current.isValid() && current.alphaF() < 0.01f;
    if (!current.isValid() || !swatch.isValid())
        return false;
    const QColor a = current.toRgb();
    const QColor b = swatch.toRgb();
    if (!(a.alphaF() > 0.01f))
        return false;
    // Pure red is 0.1 + 0.2 + 0.18 = 0.48 from the red swatch and so no match, yet colorName calls
    // it "Red".
    return distance(a, b) < 0.2;
}

QString colorName(const QColor& color)
{
    if (color == clear)
        return QCoreApplication::translate("ColorNames", "No colour");
    if (!color.isValid())
        return {};
    const QColor rgb = color.toRgb();
    const QList<QColor>& colors = swatchColors();
    qsizetype best = 0;
    double bestDistance = distance(rgb, colors.front());
    for (qsizetype i = 1; i < colors.size(); ++i) {
        const double d = distance(rgb, colors[i]);
        // The strict comparison lets the earlier swatch win a tie.
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return QCoreApplication::translate("ColorNames", names[static_cast<size_t>(best)]);
}

} // namespace parvel
