/*
 * Drives the settings window through its tabs, check boxes and buttons, and checks what reaches
 * the Settings object behind it. Each test starts from an empty settings file, stores the values
 * it needs before the window is built, then clicks and reads the store back. Hooks stand between
 * the window and the rest of the program: one makes the AI apps pane on demand, another receives
 * the chosen appearance, and both are replaced here by lambdas that record their calls.
 */
#include "app/SettingsWindow.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPSettings.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

using namespace parvel;

namespace {

std::unique_ptr<Settings> freshSettings()
{
    // The tests share this one path, so the file is removed first to keep one test's values out of
    // the next.
    const QString path = test::homeDir() + QStringLiteral("/settings-window.json");
    QFile::remove(path);
    return std::make_unique<Settings>(path);
}

} // namespace

TEST(SettingsWindow, TabsInOrderWithTheAIAppsPaneMadeEachTimeItShows)
{
    auto settings = freshSettings();
    MCPActivity activity(*settings);
    int made = 0;
    SettingsWindow::Hooks hooks;
    // Captures locals by reference, which works because they are declared before the window and so
    // outlive it.
    hooks.makeMCPSettings = [&](QWidget* parent) {
        ++made;
        MCPSettings::Hooks paneHooks;
        paneHooks.clients = [] { return std::vector<MCPClients>{}; };
        return new MCPSettings(*settings, activity, paneHooks, parent);
    };
    SettingsWindow window(*settings, hooks);
    QTabWidget* tabs = window.tabs();
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(1), "Automations");
    EXPECT_EQ(tabs->tabText(2), "My details");
    EXPECT_EQ(tabs->tabText(3), "AI apps");
    EXPECT_FALSE(tabs->tabIcon(2).isNull());
    EXPECT_FALSE(tabs->tabIcon(3).isNull());
    EXPECT_EQ(window.windowTitle(), "Settings");

    window.show();
    // No pane exists until its tab is shown, even though the tab itself is already there.
    EXPECT_EQ(window.mcpSettings(), nullptr);
    window.showTab("AI apps");
    ASSERT_TRUE(window.mcpSettings());
    EXPECT_TRUE(window.mcpSettings()->isVisible());
    EXPECT_EQ(made, 1);
    // The window takes the pane's own size.
    EXPECT_EQ(window.width(), 560);

    // The folder list is read when the pane is made: a change made elsewhere shows next time.
    settings->setValue("mcpFolders", QStringList{"/srv/pdfs"});
    window.showTab("General");
    EXPECT_EQ(window.width(), 560);
    window.showTab("AI apps");
    // Coming back to the tab makes a second pane, which is how the folder stored in between gets
    // read.
    EXPECT_EQ(made, 2);
    EXPECT_EQ(window.mcpSettings()->folders(), QStringList{"/srv/pdfs"});
    // The replaced pane is deleted later, through an event, and no event loop runs here. Without
    // this flush the old pane could still be found as a child beside the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChildren<MCPSettings*>().size(), 1);
}

TEST(SettingsWindow, GeneralSwitchesAndTheSavingFooterFollowTheSettings)
{
    auto settings = freshSettings();
    QStringList applied;
    SettingsWindow::Hooks hooks;
    hooks.applyAppearance = [&](const QString& value) { applied << value; };
    // Stored before the window is built, so the window starts from a value other than the one
    // clicked below.
    settings->setValue("appearance", "dark");
    SettingsWindow window(*settings, hooks);
    EXPECT_TRUE(applied.isEmpty()); // showing the window applies nothing

    QLabel* footer = window.findChild<QLabel*>("savingFooter");
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->text(), "Changes are saved as you go. Drag a tab out of the tab bar to give "
                              "it its own window.");
    QCheckBox* autosave = nullptr;
    for (QCheckBox* box : window.findChildren<QCheckBox*>())
        if (box->text() == "Autosave")
            autosave = box;
    ASSERT_TRUE(autosave);
    // Nothing is stored for autosave yet: an absent value counts as on.
    EXPECT_TRUE(autosave->isChecked());
    autosave->click();
    // The fallback is true, so false can only come from a value the click stored.
    EXPECT_FALSE(settings->boolValue("autosave", true));
    EXPECT_EQ(footer->text(), "Press Ctrl+S to save; closing asks first. Drag a tab out of the tab "
                              "bar to give it its own window.");

    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == "Light")
            button->click();
    }
    // Comparing the whole list also proves that the hook ran once and not again for the setting's
    // own change.
    EXPECT_EQ(applied, QStringList{"light"});
    EXPECT_EQ(settings->stringValue("appearance"), "light");
}

// "Don't ask again" in the send choice is undone here.
TEST(SettingsWindow, TheAskWhatToSendSwitchTurnsTheQuestionBackOn)
{
    auto settings = freshSettings();
    settings->setValue("sendAsk", false);
    settings->setValue("sendWhat", "flattened");
    SettingsWindow window(*settings, SettingsWindow::Hooks{});
    QCheckBox* ask = nullptr;
    for (QCheckBox* box : window.findChildren<QCheckBox*>())
        if (box->text() == "Share and Email: ask what to send")
            ask = box;
    ASSERT_TRUE(ask);
    EXPECT_FALSE(ask->isChecked());
    ask->click();
    // Compares the raw value, so a missing key fails here: the switch has to store true, not just
    // drop the earlier false.
    EXPECT_EQ(settings->value("sendAsk"), QVariant(true));
}
