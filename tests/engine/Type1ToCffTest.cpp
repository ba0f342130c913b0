// Type 1 programs that can't be converted faithfully must come back empty, so that the compress
// tool keeps the font as it was. (Converted fonts are judged by other readers in
// EngineToolsTest: same text, same pixels.)
#include "engine/Type1ToCff.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

QByteArray nimbusRoman()
{
    QFile file(QStringLiteral("/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(Type1ToCff, ConvertsAWholeFontAndRefusesWhatItCantKeepFaithfully)
{
    const QByteArray font = nimbusRoman();
    ASSERT_FALSE(font.isEmpty());
    const QByteArray cff = cffFromType1(font);
    ASSERT_FALSE(cff.isEmpty());
    EXPECT_TRUE(cff.startsWith(QByteArray("\x01\x00\x04", 3))); // CFF 1.0
    EXPECT_TRUE(cff.contains("NimbusRoman-Regular"));
    EXPECT_LT(cff.size(), font.size());

    QByteArray stroked = font;
    stroked.replace("/PaintType 0", "/PaintType 2");
    QByteArray blended = font;
    blended.replace("/FontName", "/WeightVector [0.5 0.5] def\n/FontName");
    QByteArray scrambled = font;
    for (qsizetype i = font.indexOf("eexec") + 40; i < scrambled.size(); i += 7)
        scrambled[i] = char(scrambled[i] ^ 0x5a);
    const struct {
        const char* name;
        QByteArray program;
    } refused[] = {
        {"nothing", QByteArray()},
        {"not a font", QByteArray("%PDF-1.4 not a font at all")},
        {"cut short", font.left(font.size() / 2)},
        {"stroked outlines", stroked},
        {"multiple master", blended},
        {"damaged encrypted part", scrambled},
    };
    for (const auto& c : refused)
        EXPECT_TRUE(cffFromType1(c.program).isEmpty()) << c.name;
}
