#include "platform/Symbols.h"
#include "platform/ColorScheme.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

using namespace parvel;

namespace {

// Pixels the symbol covers at least half, and whether all of them are (close to) `color`.
struct Coverage {
    int covered = 0;
    int offColour = 0;
};

Coverage coverage(const QImage& image, const QColor& color)
{
    Coverage result;
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const QColor pixel = plain.pixelColor(x, y);
            if (pixel.alpha() < 128)
                continue;
            ++result.covered;
            if (std::abs(pixel.red() - color.red()) > 8 ||
                std::abs(pixel.green() - color.green()) > 8 ||
                std::abs(pixel.blue() - color.blue()) > 8)
                ++result.offColour;
        }
    }
    return result;
}

} // namespace

// Every symbol of the table has its drawing bundled, and draws something, in exactly the colour
// asked for: the drawings' own scheme colours (grey text, blue highlights, red warnings) all
// give way.
TEST(Symbols, EverySymbolDrawsInTheColourAskedFor)
{
    const QStringList names = Symbols::names();
    ASSERT_GT(names.size(), 150);
    const QColor colour(0xE5, 0x32, 0x2D);
    for (const QString& name : names) {
        QFile file(Symbols::file(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QSvgRenderer renderer(Symbols::recoloured(file.readAll(), colour));
        EXPECT_TRUE(renderer.isValid()) << name.toStdString();
        const Coverage seen = coverage(Symbols::image(name, 48, colour), colour);
        EXPECT_GT(seen.covered, 20) << name.toStdString();
        EXPECT_EQ(seen.offColour, 0) << name.toStdString();
    }
}

TEST(Symbols, UnknownNamesGiveNothing)
{
    EXPECT_FALSE(Symbols::contains(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(Symbols::icon(QStringLiteral("no.such.symbol")).isNull());
    EXPECT_TRUE(Symbols::image(QStringLiteral("no.such.symbol"), 16, Qt::black).isNull());
    EXPECT_TRUE(Symbols::file(QStringLiteral("")).isEmpty());
}

// An icon made once draws in the ink of whichever appearance is current when it is painted.
TEST(Symbols, IconsFollowTheAppearance)
{
    const QPalette before = QGuiApplication::palette();
    const Appearance appearance = ColorScheme::shared().appearance();
    const QIcon trash = Symbols::icon(QStringLiteral("trash"));
    ASSERT_FALSE(trash.isNull());

    QGuiApplication::setPalette(applicationPalette(Appearance::light));
    const Coverage light = coverage(trash.pixmap(32).toImage(), QColor(0x0B, 0x0B, 0x0B));
    QGuiApplication::setPalette(applicationPalette(Appearance::dark));
    const Coverage dark = coverage(trash.pixmap(32).toImage(), QColor(0xF3, 0xF4, 0xF6));
    QGuiApplication::setPalette(before);
    ColorScheme::shared().setAppearance(appearance);

    EXPECT_GT(light.covered, 10);
    EXPECT_EQ(light.offColour, 0);
    EXPECT_GT(dark.covered, 10);
    EXPECT_EQ(dark.offColour, 0);
}
