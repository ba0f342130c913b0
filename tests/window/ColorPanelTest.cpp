#include "window/ColorPanel.h"

#include <gtest/gtest.h>

#include <QColorDialog>

using namespace parvel;

// The panel opens on the opener's colour without reporting it as a pick, without an opacity
// control, and every later change goes to whoever opened it last, as often as it changes.
TEST(ColorPanel, TheLatestOpenerReceivesEveryPick)
{
    QList<QColor> first;
    QList<QColor> second;
    ColorPanel::open(Qt::red, [&first](const QColor& c) { first << c; });
    QColorDialog* panel = ColorPanel::shared().panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->isModal());
    EXPECT_FALSE(panel->testOption(QColorDialog::ShowAlphaChannel));
    EXPECT_EQ(panel->currentColor(), QColor(Qt::red));
    EXPECT_TRUE(first.isEmpty());

    panel->setCurrentColor(Qt::green); // the person picks
    EXPECT_EQ(first, QList<QColor>{QColor(Qt::green)});

    ColorPanel::open(Qt::blue, [&second](const QColor& c) { second << c; });
    EXPECT_EQ(ColorPanel::shared().panel(), panel); // one panel for the process
    panel->setCurrentColor(Qt::yellow);
    panel->setCurrentColor(Qt::cyan);
    EXPECT_EQ(first.size(), 1);
    EXPECT_EQ(second, (QList<QColor>{QColor(Qt::yellow), QColor(Qt::cyan)}));

    // Closing the panel keeps the last opener attached until the next opening.
    panel->hide();
    panel->setCurrentColor(Qt::magenta);
    EXPECT_EQ(second.size(), 3);
}
