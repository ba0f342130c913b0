#include "canvas/PageLook.h"

#include <algorithm>
#include <array>

namespace parvel {
namespace {

using Matrix = std::array<float, 9>;

// A sepia tone mixed with the original at 35 %.
constexpr Matrix sepia()
{
    constexpr float k = 0.35f;
    constexpr Matrix tone{0.393f, 0.769f, 0.189f, 0.349f, 0.686f, 0.168f, 0.272f, 0.534f, 0.131f};
    Matrix m{};
    for (int i = 0; i < 9; ++i)
        m[i] = tone[i] * k + ((i % 4 == 0) ? 1.0f - k : 0.0f);
    return m;
}

// Inverting the colours and then turning the hue half a round: white paper becomes black while
// colours stay near their own hue. The hue turn is the usual luminance-preserving rotation
// matrix at 180°; inversion is folded in by the caller (x → 255 − x first).
constexpr Matrix hueHalfTurn()
{
    return Matrix{-0.574f, 1.430f, 0.144f, 0.426f, 0.430f, 0.144f, 0.426f, 1.430f, -0.856f};
}

void transform(QImage& image, const Matrix& m, bool invertFirst)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            if (alpha == 0)
                continue;
            const QRgb px = alpha == 255 ? line[x] : qUnpremultiply(line[x]);
            float r = qRed(px), g = qGreen(px), b = qBlue(px);
            if (invertFirst) {
                r = 255 - r;
                g = 255 - g;
                b = 255 - b;
            }
            auto clamp = [](float v) {
                return static_cast<int>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
            };
            const QRgb out =
                qRgba(clamp(m[0] * r + m[1] * g + m[2] * b), clamp(m[3] * r + m[4] * g + m[5] * b),
                      clamp(m[6] * r + m[7] * g + m[8] * b), alpha);
            line[x] = alpha == 255 ? out : qPremultiply(out);
        }
    }
}

} // namespace

void applyPageLook(QImage& image, PageLook look)
{
    if (look == PageLook::Normal || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied &&
        image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (look == PageLook::Sepia)
        transform(image, sepia(), false);
    else
        transform(image, hueHalfTurn(), true);
}

QColor lookedColor(const QColor& color, PageLook look)
{
    if (look == PageLook::Normal || !color.isValid())
        return color;
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(color.rgb());
    applyPageLook(one, look);
    QColor out = one.pixelColor(0, 0);
    out.setAlphaF(color.alphaF());
    return out;
}

} // namespace parvel
