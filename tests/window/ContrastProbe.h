#pragma once

#include "platform/Palette.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QWidget>

#include <cmath>

namespace parvel::test {

// Contrast as the web's accessibility guidelines define it: (lighter + 0.05) / (darker + 0.05)
// of the colours' relative luminances. Readable body text needs at least 4.5.
inline double relativeLuminance(const QColor& color)
{
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

inline double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct TextContrast {
    QColor background; // the commonest colour of the region
    QColor text;       // the region's pixel that stands out most from it
    double ratio = 1;
};

// Measures text drawn in `region` of a screenshot. Glyph stems are wide enough at these sizes
// for some pixels to carry the text colour unblended, so the pixel of greatest contrast with the
// background is the text colour.
inline TextContrast measureText(const QImage& shot, const QRect& region)
{
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    const QRect area = region.intersected(image.rect());
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) & 0xFFFFFF];
    QRgb commonest = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            commonest = it.key();
        }
    }
    TextContrast result;
    result.background = QColor(commonest);
    result.text = result.background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrastRatio(QColor(it.key()), result.background);
        if (ratio > result.ratio) {
            result.ratio = ratio;
            result.text = QColor(it.key());
        }
    }
    return result;
}

// A screenshot of a widget drawn in the given appearance, at one device pixel per pixel.
inline QImage shoot(QWidget& widget, Appearance appearance)
{
    QApplication::setPalette(applicationPalette(appearance));
    widget.setPalette(QApplication::palette());
    widget.ensurePolished();
    return widget.grab().toImage();
}

// Whether `seen` is `colour` drawn at `opacity` over `under` (a transparent `under` leaves the
// opacity in the pixel's alpha).
inline bool isBlend(const QColor& seen, const QColor& colour, double opacity, const QColor& under)
{
    if (under.alpha() == 0)
        return std::abs(seen.alphaF() - opacity) < 0.01 && std::abs(seen.red() - colour.red()) <= 2;
    const auto mix = [opacity](int a, int b) { return opacity * a + (1 - opacity) * b; };
    return std::abs(seen.red() - mix(colour.red(), under.red())) <= 2 &&
           std::abs(seen.green() - mix(colour.green(), under.green())) <= 2 &&
           std::abs(seen.blue() - mix(colour.blue(), under.blue())) <= 2;
}

} // namespace parvel::test
