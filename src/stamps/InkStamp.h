#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QTransform>

#include <cstdint>
#include <vector>

namespace parvel {

// The seeded sequence behind an inked stamp's wear: a 64-bit linear congruential generator with
// wrapping arithmetic. One sequence serves a whole rendering (tilt, texture, pools and specks),
// so the same seed always gives the same stamp.
class InkRandom {
public:
    explicit InkRandom(std::uint64_t seed) : m_state(seed + 0x9E3779B97F4A7C15ULL) {}

    // The next value in [0, 1): the generator's top 53 bits.
    double next()
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(m_state >> 11) * 0x1.0p-53;
    }
    std::uint64_t state() const { return m_state; }

private:
    std::uint64_t m_state;
};

// A grid of value noise: (W / cell + 2) x (H / cell + 2) draws, row after row. The two spare
// columns and rows keep every bilinear lookup of the canvas inside the grid.
struct NoiseGrid {
    int cols = 0;
    int rows = 0;
    std::vector<double> values; // column i, row j at j * cols + i

    double at(double gx, double gy) const;
};
NoiseGrid noiseGrid(int width, int height, int cell, InkRandom& random);

// The texture pass: uneven density, gaps and specks over every inked pixel of `canvas`
// (Format_RGBA8888_Premultiplied), drawn in memory order. Transparent pixels draw nothing.
void applyInkWear(QImage& canvas, InkRandom& random, double wear);
// Soft ink pools and small specks, in the canvas's drawing space `space` (y up, tilted).
void drawInkBlots(QImage& canvas, const QTransform& space, const QColor& ink, InkRandom& random,
                  double wear);

// What the company stamp sheet designs.
struct InkStampSpec {
    QString shape = QStringLiteral("round"); // "round"; anything else is the rectangle
    QString company;
    QString line2;
    QString center; // the localized "Approved" by default (see defaultSpec)
    bool date = false;
    QString color = QStringLiteral("blue");
    double wear = 0.5;
    std::uint64_t seed = 7;

    bool operator==(const InkStampSpec&) const = default;
    static InkStampSpec defaultSpec();
};

// "red", "violet", "black", "green"; blue for every other name.
QColor inkColor(const QString& name);

// The stamp as a transparent image at four pixels per point (1000 x 1000 pixels for the round
// seal, 1400 x 720 for the rectangle); null when the canvas can't be made.
QImage renderInkStamp(const InkStampSpec& spec);
// As above, with the date line's text given (used when `spec.date` is set).
QImage renderInkStamp(const InkStampSpec& spec, const QString& dateText);

// A line of a stamp shrunk to fit `maxWidth`: from `startSize` down in steps of 2 while the size
// is above 10, then drawn at the last size however wide.
struct InkLine {
    QString text;
    QFont font;
    double size = 0;
    double width = 0;
    double height = 0;
};
InkLine fitInkLine(const QString& text, QFont::Weight weight, double startSize,
                   double letterSpacing, double maxWidth);

} // namespace parvel
