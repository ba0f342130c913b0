/*
 * Turns a measured distance or area, given in PDF points or square points, into the text shown for
 * it, using the document state's scale and choice of units.
 */
#include "document/DocState.h"

namespace parvel {

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kCentimetresPerInch = 2.54;
constexpr double kMetresPerInch = 0.0254;
constexpr double kSquareCentimetresPerSquareInch = 6.4516;

// QString::number formats with the C locale: a point as decimal separator everywhere.
QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

QString DocState::measureLabel(bool area, double value) const
{
    const double scale = m_measureScale;
    if (area) {
        // Both sides of an area grow with the scale, hence its square: 5184 square points are 1
        // square inch at scale 1, and 4 at scale 2.
        const double squareInches = value / kPointsPerInch / kPointsPerInch * scale * scale;
        if (!m_metric)
            return fixed(squareInches, 2) + QStringLiteral(" in\u00b2");
        return fixed(squareInches * kSquareCentimetresPerSquareInch, 1)
               + QStringLiteral(" cm\u00b2");
    }
    const double inches = value / kPointsPerInch * scale;
    if (!m_metric)
        return fixed(inches, 2) + QStringLiteral(" in");
    const double cm = inches * kCentimetresPerInch;
    // Long distances switch to metres: 7200 points at scale 1 are 100 inches or 254 cm, shown as
    // "2.54 m".
    if (cm >= 100)
        return fixed(inches * kMetresPerInch, 2) + QStringLiteral(" m");
    return fixed(cm, 1) + QStringLiteral(" cm");
}

} // namespace parvel
