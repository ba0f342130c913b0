#pragma once

#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QMenuBar;
class QTabWidget;
class QVBoxLayout;

namespace parvel {

class MCPActivity;
class MCPSettings;
class Settings;

// The settings window: one tab per area, each change applied and kept the moment it is made, so
// the window has no OK or Cancel.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // Applies a newly chosen appearance ("system", "light" or "dark").
        std::function<void(const QString&)> applyAppearance;
        // Makes the AI apps pane; the pane is made afresh each time its tab is shown.
        std::function<MCPSettings*(QWidget* parent)> makeMCPSettings;
    };

    explicit SettingsWindow(Settings& settings, QWidget* parent = nullptr);
    SettingsWindow(Settings& settings, Hooks hooks, QWidget* parent = nullptr);

    QMenuBar* menuBar() const { return m_menuBar; }
    QTabWidget* tabs() const { return m_tabs; }
    // The AI apps pane while its tab is shown.
    MCPSettings* mcpSettings() const { return m_mcpSettings; }
    void showTab(const QString& title);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildGeneralTab();
    QWidget* buildAutomationsTab();
    void addTab(QWidget* content, const QString& title, const QString& symbol,
                std::optional<QSize> size);
    void tabShown(int index);

    Settings& m_settings;
    Hooks m_hooks;
    QMenuBar* m_menuBar = nullptr;
    QTabWidget* m_tabs = nullptr;
    std::vector<std::optional<QSize>> m_sizes; // none: the tab's content sizes itself
    int m_mcpTab = -1;
    QVBoxLayout* m_mcpHolder = nullptr;
    MCPSettings* m_mcpSettings = nullptr;
};

} // namespace parvel
