#pragma once

#include "platform/HomePath.h"

#include "mcp/MCPClients.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace parvel {

class MCPActivity;
class Settings;

// The "AI apps" settings pane: whether AI apps may use Parvel, connecting the known AI apps,
// the extra folders they may reach, and what they did. It edits the settings the MCP server
// reads on every call and starts or stops nothing itself.
class MCPSettings : public QWidget {
    Q_OBJECT
public:
    // What the pane asks of the world; tests give their own.
    struct Hooks {
        std::function<std::vector<MCPClients>()> clients = [] { return knownMCPClients(); };
        std::function<QString()> executable;
        // The folder chooser; none when the person cancels.
        std::function<std::optional<QString>(QWidget* parent)> chooseFolder;
    };

    static constexpr int kShownActivity = 50;

    MCPSettings(Settings& settings, MCPActivity& activity, QWidget* parent = nullptr);
    MCPSettings(Settings& settings, MCPActivity& activity, Hooks hooks, QWidget* parent = nullptr);

    bool enabled() const;
    void setEnabledSetting(bool on);
    bool askOverwrite() const;
    const QStringList& folders() const { return m_folders; }
    const std::optional<QString>& note() const { return m_note; }
    void setNote(const QString& note);
    QString executable() const;

    void addFolder(const QString& path);
    void removeFolder(const QString& path);
    void chooseAndAddFolder();

    // Builds the connect rows again from the clients' files, as they are now.
    void refreshClients();

    QSize sizeHint() const override { return {560, 620}; }

    // The folder as the pane shows it: the home folder written as "~".
    static QString displayedPath(const QString& path, const QString& home)
    {
        return homeRelativePath(path, home);
    }

protected:
    bool event(QEvent* event) override;

private:
    void build();
    QWidget* buildSwitchSection();
    QWidget* buildConnectSection();
    QWidget* buildFoldersSection();
    QWidget* buildActivitySection();
    void refreshFolders();
    void refreshActivity();
    void saveFolders();

    Settings& m_settings;
    MCPActivity& m_activity;
    Hooks m_hooks;
    QStringList m_folders;
    std::optional<QString> m_note;

    QCheckBox* m_enabledSwitch = nullptr;
    QCheckBox* m_askSwitch = nullptr;
    QVBoxLayout* m_clientRows = nullptr;
    QLabel* m_noteLabel = nullptr;
    QVBoxLayout* m_folderRows = nullptr;
    QVBoxLayout* m_activityRows = nullptr;
};

// The pane's actions of one client; each sets the pane's note.
void connectClient(const MCPClients& client, MCPSettings& pane);
void copyClientCommand(const MCPClients& client, MCPSettings& pane);
void copyBridgeCommand(MCPSettings& pane);

} // namespace parvel
