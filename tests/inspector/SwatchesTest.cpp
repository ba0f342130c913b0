/*
 * Checks which swatch of a colour row is ringed for a given colour, and how picks travel from the
 * buttons and the shared colour panel to the row's callback. Positions matter throughout: the none
 * swatch, when allowed, comes first and shifts the seven named colours by one, and the custom
 * swatch is last.
 */
#include "inspector/Swatches.h"
#include "window/ColorNames.h"
#include "window/ColorPanel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColorDialog>

using namespace parvel;

namespace {
const QColor clear(Qt::transparent);
QColor rgb(double r, double g, double b)
{
    return QColor::fromRgbF(float(r), float(g), float(b));
}

// The ringed swatches of a row by their names: "none", the seven colour names, "another".
QStringList ringed(const Swatches& row, bool allowNone)
{
    // The names are built in button order, so index i here must mean the same swatch as index i in
    // isRinged.
    QStringList names;
    if (allowNone)
        names << "none";
    for (const QColor& c : swatchColors())
        names << colorName(c);
    names << "another";
    QStringList result;
    for (int i = 0; i < names.size(); ++i)
        if (row.isRinged(i))
            result << names[i];
    return result;
}
} // namespace

TEST(Swatches, TheCurrentColourRingsItsSwatch)
{
    struct Case {
        const char* what;
        QColor color;
        bool allowNone;
        QStringList ringed;
        bool custom;
    };
    // A clear colour is never custom: without a none swatch it rings nothing at all. Alpha 2 of
    // 255 already counts as clear, and near red still rings Red.
    const QList<Case> cases = {
        {"near red", rgb(0.85, 0.25, 0.2), true, {"Red"}, false},
        {"mid grey is custom", rgb(0.5, 0.5, 0.5), false, {"another"}, true},
        {"clear with the none swatch", clear, true, {"none"}, false},
        {"clear without it", clear, false, {}, false},
        {"nearly transparent red", QColor(255, 0, 0, 2), true, {"none"}, false},
        {"exact blue", swatchColors()[5], false, {"Blue"}, false},
    };
    for (const Case& c : cases) {
        Swatches row(c.color, c.allowNone, [](const QColor&) {});
        EXPECT_EQ(ringed(row, c.allowNone), c.ringed) << c.what;
        EXPECT_EQ(Swatches::isCustom(c.color), c.custom) << c.what;
    }
}

TEST(Swatches, TooltipsAndClicks)
{
    QList<QColor> picks;
    Swatches row(Qt::black, true, [&picks](const QColor& c) { picks << c; });
    // Nine buttons are none, seven colours and the custom one, so button 2 is swatchColors()[1].
    const QList<QAbstractButton*> buttons = row.buttons();
    ASSERT_EQ(buttons.size(), 9);
    EXPECT_EQ(buttons[0]->toolTip(), "No colour");
    EXPECT_EQ(buttons[4]->toolTip(), "Yellow");
    EXPECT_EQ(buttons[8]->toolTip(), "Another colour…");

    buttons[2]->click(); // red
    EXPECT_EQ(picks, QList<QColor>{swatchColors()[1]});
    buttons[0]->click();
    ASSERT_EQ(picks.size(), 2);
    EXPECT_EQ(picks[1], clear);

    // "Another colour…" opens the panel on the current colour; its picks reach this row.
    row.setColor(rgb(0.5, 0.5, 0.5));
    // Opening the panel on the current colour must not count as a pick, so the list stays at two
    // until the panel's colour changes.
    buttons[8]->click();
    QColorDialog* panel = ColorPanel::shared().panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->currentColor().rgb(), rgb(0.5, 0.5, 0.5).rgb());
    EXPECT_EQ(picks.size(), 2);
    panel->setCurrentColor(QColor(10, 20, 30));
    ASSERT_EQ(picks.size(), 3);
    EXPECT_EQ(picks[2], QColor(10, 20, 30));
    // The panel is shared by the whole process and would otherwise stay open after this test.
    panel->hide();
}
