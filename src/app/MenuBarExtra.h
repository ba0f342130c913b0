#pragma once

#include <QObject>
#include <QString>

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
    // A message beside the icon, where the panel shows it; false when there is no icon to show
    // it by. The texts are plain.
    bool showMessage(const QString& title, const QString& text);

signals:
    void newDocumentRequested();
    void openRequested();
    void openFileRequested(const QString& path);
    void settingsRequested();
    void quitRequested();
    void messageClicked();

private:
    void update();
    void rebuildMenu();

    Settings& m_settings;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
};

} // namespace parvel
