#pragma once

#include <QImage>
#include <QString>

#include <map>
#include <mutex>

namespace parvel {

// The speckle of the "looks scanned" effect: an SVG drawing of lit fractal noise, rendered by
// the SVG library at 1000 × 1000 pixels with alpha and kept for each strength. The library is
// opened the first time a texture is drawn, never at start. One texture serves the process;
// its calls are safe from any thread.
class NoiseTexture {
public:
    static NoiseTexture& shared();

    // The texture for `strength` (the effect's noise setting); a null image for 0 or less, or
    // when it can't be drawn (nothing is kept then, so the next request tries again).
    QImage image(double strength);

    // The cache key of a strength: three decimals, "0.100".
    static QString key(double strength);
    // The SVG document drawn for a strength.
    static QByteArray svg(double strength);
    // How the lighting constant (strength × 3) is written: the shortest decimal that reads back
    // as the same number, with at least one digit after the point ("0.30000000000000004", "3.0").
    static QString specularConstant(double strength);

    // How many drawings were made (cache hits draw nothing).
    int drawings() const;

private:
    mutable std::mutex m_mutex;
    std::map<QString, QImage> m_cache;
    int m_drawings = 0;
};

} // namespace parvel
