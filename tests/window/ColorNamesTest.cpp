#include "window/ColorNames.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {
const QColor clear(Qt::transparent);
QColor rgb(double r, double g, double b, double a = 1)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}
} // namespace

TEST(ColorNames, EachSwatchIsNamedAndTheNearestSwatchNamesTheRest)
{
    const QStringList swatchNames = {"Black", "Red", "Orange", "Yellow", "Green", "Blue", "Purple"};
    ASSERT_EQ(swatchColors().size(), swatchNames.size());
    for (qsizetype i = 0; i < swatchColors().size(); ++i)
        EXPECT_EQ(colorName(swatchColors()[i]), swatchNames[i]);

    struct Case {
        QColor color;
        QString name;
    };
    const QList<Case> cases = {
        {clear, "No colour"},
        {rgb(1, 0, 0), "Red"},              // 0.48 from red against 0.68 from orange
        {rgb(1, 1, 1), "Yellow"},           // 0.96 away, yet the nearest of the seven
        {rgb(0.5, 0.5, 0.5), "Green"},      // a custom colour is named after its nearest swatch
        {rgb(0.1, 0.36, 1.0, 0.2), "Blue"}, // alpha plays no part in the name
        {QColor::fromCmykF(0, 0, 0, 1), "Black"},
        {QColor(), ""}, // no colour at all: no name
    };
    for (const Case& c : cases)
        EXPECT_EQ(colorName(c.color), c.name) << c.color.name(QColor::HexArgb).toStdString();
}

// Current first, swatch second: only the swatch is compared with clear and only the current
// colour's opacity is tested. Channel differences must sum to less than 0.2.
TEST(ColorNames, ColoursMatchBelowADistanceOfPointTwo)
{
    const QColor black = swatchColors()[0];
    const QColor red = swatchColors()[1];
    struct Case {
        const char* what;
        QColor current;
        QColor swatch;
        bool matches;
    };
    const QList<Case> cases = {
        {"clear, clear swatch", clear, clear, true},
        {"transparent red, clear swatch", rgb(1, 0, 0, 0), clear, true},
        {"nearly transparent, clear swatch", rgb(1, 0, 0, 0.009), clear, true},
        {"faint red, clear swatch", rgb(1, 0, 0, 0.02), clear, false},
        {"clear, black swatch", clear, black, false},
        {"sum 0.188", QColor(48, 0, 0), black, true},
        {"sum exactly 0.2", QColor(51, 0, 0), black, false},
        {"sum 0.2 over three channels", QColor(17, 17, 17), black, false},
        {"sum 0.12 from red", rgb(0.85, 0.25, 0.2), red, true},
        {"mid grey, red", rgb(0.5, 0.5, 0.5), red, false},
        {"opacity does not matter above 0.01", rgb(0.9, 0.2, 0.18, 0.05), red, true},
        {"no colour at all", QColor(), black, false},
        {"no colour at all, clear swatch", QColor(), clear, false},
        {"another colour model", QColor::fromHsvF(0, 0, 0), black, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colorsMatch(c.current, c.swatch), c.matches) << c.what;
}
