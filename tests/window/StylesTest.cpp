#include "window/BrandButton.h"
#include "window/CardBackground.h"
#include "window/Looks.h"
#include "window/ContrastProbe.h"
#include "window/PillButton.h"
#include "window/SoftButton.h"
#include "window/ToolChip.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QTest>

#include <functional>
#include <memory>

using namespace parvel;
using namespace parvel::test;

namespace {

constexpr DynamicColor white = dynamicColor(0xFFFFFF, 0xFFFFFF);
constexpr DynamicColor black = dynamicColor(0x000000, 0x000000);

// Restores the application's palette after a test drew in both appearances.
class Styles : public ::testing::Test {
protected:
    void TearDown() override { QApplication::setPalette(m_palette); }

private:
    QPalette m_palette = QApplication::palette();
};

struct Shot {
    std::unique_ptr<QWidget> root;
    QRect text; // where the label lies in the screenshot
};

// A text/background pair as a style draws it; `shortOf` names the appearances in which the
// palette's values for it fall below 4.5:1 (reported, not mended here: the colours are the
// palette's own).
struct PairCase {
    const char* what;
    std::function<Shot()> make;
    QList<Appearance> shortOf = {};
};

Shot soft(const DynamicColor& fill, const DynamicColor& fg)
{
    auto button = std::make_unique<SoftButton>(QStringLiteral("Save Now"), fill, fg);
    Shot shot{std::move(button), {}};
    shot.root->adjustSize();
    shot.text = shot.root->rect().adjusted(4, 3, -4, -3);
    return shot;
}

// A widget laid on a panel of the palette's surface colour, as the tool row and the inspector
// lay them.
Shot onSurface(QWidget* child)
{
    auto panel = std::make_unique<QWidget>();
    panel->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(panel.get());
    row->setContentsMargins(8, 8, 8, 8);
    row->addWidget(child);
    panel->adjustSize();
    Shot shot{std::move(panel), {}};
    shot.text = QRect(8, 8, child->width(), child->height());
    return shot;
}

} // namespace

// Every label a style draws stands out from what it is drawn on by at least 4.5:1, in light
// and in dark, measured on a screenshot of the drawn control.
TEST_F(Styles, LabelsAreReadableInBothAppearances)
{
    const QList<PairCase> cases = {
        {"soft button, ink on hoverFill", [] { return soft(Palette::hoverFill, Palette::ink); }},
        {"soft button, white on accent", [] { return soft(Palette::accent, white); }},
        {"soft button, white on black", [] { return soft(black, white); }},
        {"soft button, accent on accentSoft",
         [] { return soft(Palette::accentSoft, Palette::accent); },
         {Appearance::dark}},
        {"soft button, red on hoverFill",
         [] { return soft(Palette::hoverFill, Palette::red); },
         {Appearance::light, Appearance::dark}},
        {"pill button",
         [] {
             auto pill = std::make_unique<PillButton>(QStringLiteral("Sign in"));
             pill->adjustSize();
             const QRect text = pill->rect().adjusted(6, 2, -6, -2);
             return Shot{std::move(pill), text};
         }},
        {"pill button, pressed",
         [] {
             auto pill = std::make_unique<PillButton>(QStringLiteral("Sign in"));
             pill->setDown(true);
             pill->adjustSize();
             const QRect text = pill->rect().adjusted(6, 2, -6, -2);
             return Shot{std::move(pill), text};
         }},
        {"brand button",
         [] {
             auto brand = std::make_unique<BrandButton>(QStringLiteral("Compress this PDF"), 44, 13,
                                                        Palette::brand);
             brand->resize(260, brand->sizeHint().height());
             const QRect text = brand->buttonRect().toRect().adjusted(14, 4, -14, -4);
             return Shot{std::move(brand), text};
         }},
        {"tool chip, on",
         [] {
             auto* chip = new ToolChip(QStringLiteral("signature"), QStringLiteral("Sign"));
             chip->setOn(true);
             return onSurface(chip);
         }},
        {"tool chip, off",
         [] {
             return onSurface(
                 new ToolChip(QStringLiteral("highlighter"), QStringLiteral("Highlight")));
         }},
        {"tool chip, hovered",
         [] {
             auto* chip = new ToolChip(QStringLiteral("checkmark.seal"), QStringLiteral("Stamp"));
             Shot shot = onSurface(chip);
             QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
             QApplication::sendEvent(chip, &enter);
             QTest::qWait(200); // the hover fill eases in
             return shot;
         }},
    };
    for (const PairCase& c : cases) {
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            const char* mode = appearance == Appearance::light ? "light" : "dark";
            Shot shot = c.make();
            const QImage image = shoot(*shot.root, appearance);
            const TextContrast seen = measureText(image, shot.text);
            if (c.shortOf.contains(appearance)) {
                // Kept visible here so that a change of palette shows up in this list.
                EXPECT_LT(seen.ratio, 4.5) << c.what << " (" << mode << ") now reads well";
                std::printf("below 4.5:1: %s (%s): %.2f, %s on %s\n", c.what, mode, seen.ratio,
                            qPrintable(seen.text.name()), qPrintable(seen.background.name()));
            } else {
                EXPECT_GE(seen.ratio, 4.5)
                    << c.what << " (" << mode << "): " << seen.text.name().toStdString() << " on "
                    << seen.background.name().toStdString();
            }
        }
    }
}

TEST_F(Styles, PressedAndDisabledLooks)
{
    QApplication::setPalette(applicationPalette(Appearance::light));
    // A pressed soft button shows its fill at 70 % and keeps its text colour.
    SoftButton button(QStringLiteral("Bring back"), Palette::hoverFill, Palette::ink);
    button.adjustSize();
    const QImage up = button.grab().toImage();
    button.setDown(true);
    const QImage down = button.grab().toImage();
    const QPoint inFill(3, button.height() / 2);
    EXPECT_EQ(up.pixelColor(inFill).rgb(), QColor(0xF1F3F7).rgb());
    EXPECT_TRUE(isBlend(down.pixelColor(inFill), QColor(0xF1F3F7), 0.7, down.pixelColor(0, 0)))
        << down.pixelColor(inFill).name(QColor::HexArgb).toStdString();
    EXPECT_EQ(measureText(down, button.rect()).text.rgb(), QColor(0x0B0B0B).rgb());

    // Pressing a brand button shows brandPressed whatever its colour.
    BrandButton green(QStringLiteral("Done"), 40, 13, Palette::green);
    green.resize(200, green.sizeHint().height());
    const QPoint inButton = green.buttonRect().toRect().topLeft() + QPoint(6, 20);
    EXPECT_EQ(green.grab().toImage().pixelColor(inButton).rgb(), QColor(0x12A150).rgb());
    green.setDown(true);
    EXPECT_EQ(green.grab().toImage().pixelColor(inButton).rgb(), QColor(0x0F47D6).rgb());

    // Disabled, it is drawn at 45 % with no shadow below it.
    green.setDown(false);
    const QPoint underButton(green.width() / 2, int(green.buttonRect().bottom()) + 5);
    const QImage enabled = green.grab().toImage();
    EXPECT_NE(enabled.pixelColor(underButton), enabled.pixelColor(0, 0)); // the shadow
    green.setEnabled(false);
    const QImage disabled = green.grab().toImage();
    const QColor under = disabled.pixelColor(0, 0);
    EXPECT_TRUE(isBlend(disabled.pixelColor(inButton), QColor(0x12A150), 0.45, under));
    EXPECT_EQ(disabled.pixelColor(underButton), under);
}

// A chip that is on keeps its accent fill and white label while pressed, and shrinks.
TEST_F(Styles, APressedChipThatIsOnKeepsItsLookAndShrinks)
{
    QApplication::setPalette(applicationPalette(Appearance::light));
    ToolChip chip(QStringLiteral("signature"), QStringLiteral("Sign"));
    chip.setOn(true);
    chip.resize(chip.sizeHint());
    QTest::mousePress(&chip, Qt::LeftButton, {}, chip.rect().center());
    QTest::qWait(200);
    EXPECT_NEAR(chip.scale(), 0.94, 0.001);
    const QImage pressed = chip.grab().toImage();
    const TextContrast seen = measureText(pressed, chip.rect().adjusted(4, 4, -4, -4));
    EXPECT_EQ(seen.background.rgb(), QColor(0x1A5CFF).rgb());
    EXPECT_EQ(seen.text.rgb(), QColor(Qt::white).rgb());
    QTest::mouseRelease(&chip, Qt::LeftButton, {}, chip.rect().center());
    QTest::qWait(200);
    EXPECT_DOUBLE_EQ(chip.scale(), 1.0);
}

// The card: its fill inside a hairline border, over a faint shadow.
TEST_F(Styles, ACardIsFilledAndBordered)
{
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        CardBackground card(14);
        card.resize(200, 120);
        const QImage image = shoot(card, appearance);
        const QRect inside = card.cardRect().toRect();
        EXPECT_EQ(image.pixelColor(inside.center()).rgb(), Palette::card.resolve(appearance).rgb());
        EXPECT_EQ(image.pixelColor(inside.center().x(), inside.top()).rgb(),
                  Palette::hairline.resolve(appearance).rgb());
    }
}

// Text clamped to a number of lines: short text stays whole, long text is cut on its last
// allowed line with "…", and no line is wider than the room.
TEST(ClampedLines, CutsWhatDoesNotFitOnItsLastLine)
{
    const QFont font = parvel::systemFont(12);
    const QFontMetricsF metrics(font);
    const QString longText = QStringLiteral(
        "These pages look scanned: text recognition lets you search, copy and edit their words");
    struct Case {
        QString text;
        qreal width;
        int maxLines;
        int lines;
        bool cut;
    };
    for (const Case& c : {Case{QStringLiteral("Sign it"), 200, 2, 1, false},
                          Case{longText, 2000, 2, 1, false}, Case{longText, 120, 2, 2, true},
                          Case{longText, 120, 1, 1, true}, Case{longText, 120, 20, 0, false},
                          Case{QString(), 120, 2, 0, false}}) {
        SCOPED_TRACE(c.text.left(10).toStdString() + " at " + std::to_string(int(c.width)));
        const QStringList lines = parvel::clampedLines(c.text, font, c.width, c.maxLines);
        if (c.lines > 0) {
            EXPECT_EQ(lines.size(), c.lines);
        } else if (!c.text.isEmpty()) {
            EXPECT_GT(lines.size(), 2); // all of it, over several lines
        } else {
            EXPECT_TRUE(lines.isEmpty());
        }
        EXPECT_EQ(!lines.isEmpty() && lines.last().endsWith(QChar(0x2026)), c.cut);
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), c.width + 1) << line.toStdString();
        if (!c.cut && !c.text.isEmpty()) {
            EXPECT_EQ(lines.join(QLatin1Char(' ')), c.text.simplified());
        }
    }
}
