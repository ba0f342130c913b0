/*
 * Drives the settings pane for AI apps through its widgets, found by object name, and checks
 * labels, buttons, stored settings and files on disk. The pane gets its client list, program path
 * and folder chooser from hooks, which keeps the tests away from the real apps and from a modal
 * dialog. Client files live in a temporary folder, and settings are fresh for each test. A click
 * runs its handlers before it returns, so the results can be read on the next line.
 */
#include "MCPTestSupport.h"

#include "mcp/MCPActivity.h"
#include "mcp/MCPSettings.h"
#include "platform/HomePath.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

namespace parvel {
namespace {

// A made-up path that reaches the pane through a hook and comes back in the command copied for
// other apps.
const QString kExecutable = QStringLiteral("/opt/parvel/parvel");

class MCPSettingsTest : public ::testing::Test {
protected:
    // Sets up one client for each state: Claude has an entry in its config, Cursor has an app
    // folder but no config, and Gone has neither.
    void SetUp() override
    {
        m_settings = test::freshSettings();
        m_activity = std::make_unique<MCPActivity>(*m_settings);
        QDir().mkpath(root() + "/Cursor.app");
        // The entry points to another program and Claude.app is never created, yet the row must
        // read Connected: having an entry named parvel is enough.
        writeFile(claudeConfig(), R"({"mcpServers": {"parvel": {"command": "elsewhere"}}})");
    }

    QString root() const { return m_dir.path(); }
    QString claudeConfig() const { return root() + "/claude/config.json"; }
    QString cursorConfig() const { return root() + "/cursor/mcp.json"; }

    // Creates the parent folders first, because opening a file for writing doesn't. The file
    // closes when the function returns, so the bytes are on disk before the pane looks. A failed
    // assertion leaves this helper but not the test that called it.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Claude Code has no config path but a command to copy, so its row offers the clipboard in
    // place of a connection.
    std::vector<MCPClients> clients() const
    {
        return {
            {"Claude", claudeConfig(), {root() + "/Claude.app"}, {}},
            {"Cursor", cursorConfig(), {root() + "/Cursor.app"}, {}},
            {"Gone", root() + "/gone/mcp.json", {root() + "/Gone.app"}, {}},
            {"Claude Code", std::nullopt, {}, "claude mcp add parvel -- \"/p\" --mcp"},
        };
    }

    // The value passed in is what the folder chooser will answer, with nullopt for a cancelled
    // dialog. The clients hook holds a pointer to the fixture, so the pane must not outlive it.
    std::unique_ptr<MCPSettings> makePane(std::optional<QString> chosen = std::nullopt)
    {
        MCPSettings::Hooks hooks;
        hooks.clients = [this] { return clients(); };
        hooks.executable = [] { return kExecutable; };
        hooks.chooseFolder = [chosen](QWidget*) { return chosen; };
        return std::make_unique<MCPSettings>(*m_settings, *m_activity, std::move(hooks));
    }

    // Rows share one object name, so the client property tells them apart. It gives a null pointer
    // for an unknown client, and status and action use the result unchecked, so pass them a name
    // that has a row.
    static QWidget* clientRow(const MCPSettings& pane, const QString& name)
    {
        for (QWidget* row : pane.findChildren<QWidget*>("clientRow")) {
            if (row->property("client").toString() == name)
                return row;
        }
        return nullptr;
    }
    static QString status(const MCPSettings& pane, const QString& name)
    {
        return clientRow(pane, name)->findChild<QLabel*>("status")->text();
    }
    static QPushButton* action(const MCPSettings& pane, const QString& name)
    {
        return clientRow(pane, name)->findChild<QPushButton*>("action");
    }
    static QString note(const MCPSettings& pane) { return pane.findChild<QLabel*>("note")->text(); }

    QTemporaryDir m_dir;
    // Keep the settings above the activity log, which is built on them and must be destroyed
    // first.
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<MCPActivity> m_activity;
};

TEST_F(MCPSettingsTest, ANewInstallationAndTheClientRows)
{
    auto pane = makePane();
    EXPECT_FALSE(pane->findChild<QCheckBox*>("enabledSwitch")->isChecked());
    EXPECT_TRUE(pane->findChild<QCheckBox*>("askSwitch")->isChecked());
    EXPECT_TRUE(pane->findChildren<QWidget*>("folderRow").isEmpty());
    EXPECT_EQ(pane->findChild<QLabel*>("activityEmpty")->text(),
              "Nothing yet. What AI apps do with Parvel shows here.");
    // The pane is never shown here, so isVisible would be false whatever the label's state. Asking
    // relative to the pane tells whether the label itself is hidden.
    EXPECT_FALSE(pane->findChild<QLabel*>("note")->isVisibleTo(pane.get()));

    struct Row {
        const char* name;
        const char* status;
        const char* button;
        bool enabled;
    };
    // A client that isn't found keeps an enabled button, so the user can still connect it.
    // Connected is the one state that disables it.
    for (const Row& r : {Row{"Claude", "Connected", "Connected", false},
                         Row{"Cursor", "Found on this computer", "Connect", true},
                         Row{"Gone", "Not found", "Connect", true},
                         Row{"Claude Code", "Not found", "Copy Command", true}}) {
        ASSERT_TRUE(clientRow(*pane, r.name)) << r.name;
        EXPECT_EQ(status(*pane, r.name), r.status) << r.name;
        EXPECT_EQ(action(*pane, r.name)->text(), r.button) << r.name;
        EXPECT_EQ(action(*pane, r.name)->isEnabled(), r.enabled) << r.name;
    }
}

TEST_F(MCPSettingsTest, ConnectTurnsAIAppsOnAndTheRowConnected)
{
    auto pane = makePane();
    action(*pane, "Cursor")->click();
    // Neither the file nor its folder existed before the click, so connecting has to create both.
    EXPECT_TRUE(QFileInfo::exists(cursorConfig()));
    // Connecting one app also turns on the main switch, which starts off, and the checkbox has to
    // follow the setting.
    EXPECT_TRUE(m_settings->boolValue("mcpEnabled"));
    EXPECT_TRUE(pane->findChild<QCheckBox*>("enabledSwitch")->isChecked());
    EXPECT_EQ(note(*pane),
              "Cursor is connected. Quit and reopen it, then ask: “Summarize the PDF I "
              "have open in Parvel.”");
    EXPECT_EQ(status(*pane, "Cursor"), "Connected");
    EXPECT_FALSE(action(*pane, "Cursor")->isEnabled());
}

TEST_F(MCPSettingsTest, AFailedConnectShowsWhyAndChangesNothing)
{
    // The array parses, but its top level is not an object that could hold mcpServers, so the pane
    // must refuse it.
    writeFile(cursorConfig(), "[]");
    auto pane = makePane();
    action(*pane, "Cursor")->click();
    EXPECT_EQ(note(*pane), "Cursor's settings file isn't valid JSON: Parvel didn't change it.");
    EXPECT_TRUE(pane->findChild<QLabel*>("note")->isVisibleTo(pane.get()));
    // A failed connection must not switch AI apps on, and the row goes back to what it said
    // before.
    EXPECT_FALSE(m_settings->boolValue("mcpEnabled"));
    EXPECT_EQ(status(*pane, "Cursor"), "Found on this computer");

    // A change made to the file while the pane is out of sight shows when it is shown again.
    writeFile(cursorConfig(), R"({"mcpServers": {"parvel": {}}})");
    // Showing the pane reads the files again. An empty parvel entry is enough to count as
    // connected.
    pane->show();
    EXPECT_EQ(status(*pane, "Cursor"), "Connected");
}

TEST_F(MCPSettingsTest, CopyCommandsPutTheLineOnTheClipboard)
{
    auto pane = makePane();
    action(*pane, "Claude Code")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "claude mcp add parvel -- \"/p\" --mcp");
    EXPECT_EQ(note(*pane), "Copied. Paste it in Terminal to add Parvel to Claude Code.");

    QPushButton* other = pane->findChild<QWidget*>("otherApps")->findChild<QPushButton*>();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->text(), "Copy Command");
    other->click();
    // The program path from the hook plus the --mcp flag, with no quotes since this path has no
    // spaces.
    EXPECT_EQ(QApplication::clipboard()->text(), "/opt/parvel/parvel --mcp");
    EXPECT_EQ(note(*pane),
              "Copied: give this command to your AI app as a local (stdio) MCP server.");
    // Copying proves nothing about the other app, so unlike connecting it leaves the switch off.
    EXPECT_FALSE(m_settings->boolValue("mcpEnabled"));
}

TEST_F(MCPSettingsTest, FoldersAreKeptOnceAndShownFromHome)
{
    const QString inHome = QDir::homePath() + QStringLiteral("/Projects/Contracts");
    auto pane = makePane(inHome);
    // The chooser returns the same folder on both clicks, and the stored list must hold it once.
    // The third folder goes through addFolder directly.
    pane->findChild<QPushButton*>("addFolder")->click();
    pane->findChild<QPushButton*>("addFolder")->click();
    pane->addFolder(QStringLiteral("/srv/shared"));
    EXPECT_EQ(m_settings->stringList("mcpFolders"), (QStringList{inHome, "/srv/shared"}));

    const QList<QWidget*> rows = pane->findChildren<QWidget*>("folderRow");
    ASSERT_EQ(rows.size(), 2);
    // The settings keep the full path; the short form with ~ is for display.
    EXPECT_EQ(rows[0]->findChild<QLabel*>("path")->toolTip(), "~/Projects/Contracts");
    EXPECT_EQ(rows[1]->findChild<QLabel*>("path")->toolTip(), "/srv/shared");

    // "Remove" on the first row; a new pane reads the list back from the settings.
    for (QPushButton* button : rows[0]->findChildren<QPushButton*>())
        button->click();
    EXPECT_EQ(m_settings->stringList("mcpFolders"), QStringList{"/srv/shared"});
    EXPECT_EQ(makePane()->folders(), QStringList{"/srv/shared"});

    // A cancelled chooser changes nothing.
    auto cancelled = makePane(std::nullopt);
    cancelled->findChild<QPushButton*>("addFolder")->click();
    EXPECT_EQ(m_settings->stringList("mcpFolders"), QStringList{"/srv/shared"});

    // The home folder itself becomes a plain ~. In the second case /home/anna begins with the same
    // letters as /home/ann but is another folder, so a simple prefix test would wrongly shorten
    // it.
    EXPECT_EQ(homeRelativePath("/home/ann", "/home/ann"), "~");
    EXPECT_EQ(homeRelativePath("/home/anna/x", "/home/ann"), "/home/anna/x");
}

TEST_F(MCPSettingsTest, ActivityShowsTheFiftyNewestAndClears)
{
    // Adds tool0 to tool59, with the last one marked as failed. The pane shows 50, newest first,
    // so the rows run from tool59 down to tool10.
    for (int i = 0; i < 60; ++i)
        m_activity->add("Claude", QStringLiteral("tool%1").arg(i), "did it", i != 59);
    auto pane = makePane();
    const QList<QWidget*> rows = pane->findChildren<QWidget*>("activityRow");
    ASSERT_EQ(rows.size(), 50);
    EXPECT_EQ(rows[0]->findChild<QLabel*>("title")->text(), "Claude · tool59");
    EXPECT_EQ(rows[49]->findChild<QLabel*>("title")->text(), "Claude · tool10");
    // The failed entry gets the warning sign and the one after it the check mark.
    EXPECT_EQ(rows[0]->findChild<QLabel*>("symbol")->property("symbol"),
              "exclamationmark.triangle");
    EXPECT_EQ(rows[1]->findChild<QLabel*>("symbol")->property("symbol"), "checkmark.circle");
    EXPECT_FALSE(rows[0]->findChild<QLabel*>("time")->text().isEmpty());

    // An entry arriving while the pane is open shows at once.
    m_activity->add("Cursor", "read_text", "read", true);
    // Looks the rows up again, because the list fetched above was taken before this entry arrived.
    EXPECT_EQ(pane->findChildren<QWidget*>("activityRow")[0]->findChild<QLabel*>("title")->text(),
              "Cursor · read_text");

    pane->findChild<QPushButton*>("clear")->click();
    EXPECT_TRUE(pane->findChildren<QWidget*>("activityRow").isEmpty());
    EXPECT_TRUE(pane->findChild<QLabel*>("activityEmpty"));
    // Clearing removes the key itself and doesn't store an empty list.
    EXPECT_FALSE(m_settings->contains("mcpActivity"));
    // And after a restart.
    MCPActivity reloaded(*m_settings);
    EXPECT_TRUE(reloaded.entries().empty());
}

TEST_F(MCPSettingsTest, SwitchesWriteTheSettingsTheServerReads)
{
    auto pane = makePane();
    pane->findChild<QCheckBox*>("enabledSwitch")->click();
    pane->findChild<QCheckBox*>("askSwitch")->click();
    EXPECT_TRUE(m_settings->boolValue("mcpEnabled"));
    // The ask switch starts on, so one click turns it off. Passing true as the default means a
    // false here can come only from a stored value.
    EXPECT_FALSE(m_settings->boolValue("mcpAskOverwrite", true));
    // Now the other way round: the setting changes outside the pane, and the open pane's switch
    // has to follow.
    m_settings->setValue("mcpEnabled", false);
    EXPECT_FALSE(pane->findChild<QCheckBox*>("enabledSwitch")->isChecked());
}

} // namespace
} // namespace parvel
