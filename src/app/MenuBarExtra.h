#pragma once

#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace parvel {

class Settings;

// The program's icon in the desktop's panel with its menu (recent PDFs, new, open, settings,
// quit). It is there exactly while "menuBarIcon" is true, following the setting as it changes;
// hiding it from its own menu stores false.
class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    explicit MenuBarExtra(Settings& settings, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    bool isInserted() const;
    // Inserted, and the desktop has a panel that shows it.
    bool isShownInPanel() const;

signals:
    void newDocumentRequested();
    void openRequested();
    void openFileRequested(const QString& path);
    void settingsRequested();
    void quitRequested();

private:
    void update();
    void rebuildMenu();

    Settings& m_settings;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
};

} // namespace parvel
