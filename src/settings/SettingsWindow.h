#pragma once

#include <QSize>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QMenuBar;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace parvel {

class GroupedForm;
class MCPActivity;
class MCPSettings;
class MiddleElidedLabel;
class Session;
class Settings;

// The settings window: one tab per area, each change applied and kept the moment it is made, so
// the window has no OK or Cancel. Controls bound to a preference follow it when another part of
// the program changes it while the window is open.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // Applies a newly chosen appearance ("system", "light" or "dark").
        std::function<void(const QString&)> applyAppearance;
        // Makes the AI apps pane; the pane is made afresh each time its tab is shown.
        std::function<MCPSettings*(QWidget* parent)> makeMCPSettings;
        // Makes the Updates tab's content, afresh each time the tab is shown. Without it the tab
        // shows the running version only.
        std::function<QWidget*(QWidget* parent)> makeUpdatesPane;
        // Registers or drops the global shortcut after its switch changed; it reads the
        // preference itself.
        std::function<void()> registerGlobalHotKey;
        // Whether this desktop lets the program take a global shortcut at all; unset counts as
        // yes.
        std::function<bool()> globalHotKeyAvailable;
        // Restarts the watched folder's scan for the folder now stored (or none).
        std::function<void()> startWatchFolder;
        // Default: the desktop's answer through xdg-mime.
        std::function<bool()> isDefaultPDFApp;
        std::function<void(std::function<void()> done)> makeDefaultPDFApp;
        // The folder picker of "Choose…"; none when the person cancelled. Default: the desktop's
        // folder dialog.
        std::function<std::optional<QString>(QWidget* parent)> chooseFolder;
        // Opens a web page. Default: the desktop's browser.
        std::function<void(const QUrl&)> openURL;
        // The account the Account tab shows. Default: the application's shared session.
        Session* session = nullptr;
    };

    explicit SettingsWindow(Settings& settings, QWidget* parent = nullptr);
    SettingsWindow(Settings& settings, Hooks hooks, QWidget* parent = nullptr);

    QMenuBar* menuBar() const { return m_menuBar; }
    QTabWidget* tabs() const { return m_tabs; }
    // The AI apps pane while its tab is shown.
    MCPSettings* mcpSettings() const;
    // The Updates tab's content while its tab is shown.
    QWidget* updatesPane() const;
    void showTab(const QString& title);


protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A tab whose content is made afresh each time the tab is shown, so that it reads what it
    // shows at that moment.
    struct FreshPane {
        int tab = -1;
        QVBoxLayout* holder = nullptr;
        QWidget* pane = nullptr;
        std::function<QWidget*(QWidget* parent)> make;
    };

    void setDefaultHooks();
    QWidget* buildGeneralTab();
    void addAppearanceSection(GroupedForm* form);
    void addComputerSection(GroupedForm* form);
    void addSavingSection(GroupedForm* form);
    void addHelpSection(GroupedForm* form);
    QWidget* buildAutomationsTab();
    void addHotKeySwitch(QVBoxLayout* section, QWidget* parent);
    void addWatchedFolderSection(GroupedForm* form);
    void addFinderActionsSection(GroupedForm* form);
    QWidget* buildFallbackUpdatesTab();
    void addTab(QWidget* content, const QString& title, const QString& symbol,
                std::optional<QSize> size);
    void addFreshPane(FreshPane& pane, const QString& title, const QString& symbol,
                      std::optional<QSize> size);
    void tabShown(int index);
    void refreshDefaultApp();
    void showDefaultApp();
    void refreshWatchedFolder();
    void chooseWatchedFolder();
    void stopWatchedFolder();

    Settings& m_settings;
    Hooks m_hooks;
    QMenuBar* m_menuBar = nullptr;
    QTabWidget* m_tabs = nullptr;
    std::vector<std::optional<QSize>> m_sizes; // none: the tab's content sizes itself
    FreshPane m_mcp;
    FreshPane m_updates;

    bool m_isDefault = false;
    QLabel* m_defaultAppIcon = nullptr;
    QLabel* m_defaultAppText = nullptr;
    QPushButton* m_makeDefault = nullptr;
    QPushButton* m_showTour = nullptr;
    QLabel* m_noFolder = nullptr;
    MiddleElidedLabel* m_folderPath = nullptr;
    QPushButton* m_stopWatching = nullptr;
    QWidget* m_watchActionRow = nullptr;
};

} // namespace parvel
