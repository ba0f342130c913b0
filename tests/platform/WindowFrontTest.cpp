#include "platform/WindowFront.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace parvel {
namespace {

bool hasKeyboard(QWindow& window)
{
    return QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &window; }, 5000);
}

// The person starts a sign-in from the second of two windows (from a dialog it owns), works in
// the other while the browser is up, and the sign-in comes back to where it started; when that
// window has gone meanwhile, some window of ours still comes forward.
TEST(WindowToComeBackTo, BringsBackTheWindowTheWayOutStartedFrom)
{
    QWindow first, second, dialog;
    for (QWindow* window : {&first, &second}) {
        window->resize(300, 200);
        window->show();
    }
    dialog.setTransientParent(&second);
    dialog.setFlags(Qt::Dialog);
    dialog.resize(100, 80);
    dialog.show();
    dialog.requestActivate();
    ASSERT_TRUE(hasKeyboard(dialog));

    WindowToComeBackTo comeBackTo;
    comeBackTo.note();
    first.requestActivate();
    ASSERT_TRUE(hasKeyboard(first));
    comeBackTo.comeBack();
    EXPECT_TRUE(hasKeyboard(second));

    comeBackTo.note();
    dialog.hide();
    second.hide();
    comeBackTo.comeBack();
    EXPECT_TRUE(hasKeyboard(first));
}

} // namespace
} // namespace parvel
