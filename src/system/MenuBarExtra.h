#pragma once

#include <QObject>
#include <QString>

#include <QSystemTrayIcon>

#include <functional>

class QMenu;
class QUrl;

namespace parvel {

class MenuBarPanel;
class Settings;

// The program's icon in the desktop's panel. A click opens the panel at the pointer (settings,
// drop zone, open, new, recent PDFs); its context menu has the same actions and quits. It is
// there exactly while "menuBarIcon" is true, following the setting as it changes; hiding it
// from its own menu stores false. A desktop without a tray shows neither.
class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    // `loadRecent` gives the recent PDFs, newest first, each time the menu or the panel lists them.
    MenuBarExtra(Settings& settings, std::function<QList<QUrl>()> loadRecent,
                 QObject* parent = nullptr);
    ~MenuBarExtra() override;

    bool isInserted() const;
    // Inserted, and the desktop has a panel that shows it.
    bool isShownInPanel() const;
    // A message beside the icon, where the panel shows it; false when there is no icon to show
    // it by. The texts are plain.
    bool showMessage(const QString& title, const QString& text);

    // Made at the first click on the icon.
    MenuBarPanel* panel();

signals:
    void newDocumentRequested();
    void openRequested();
    void openFileRequested(const QString& path);
    void settingsRequested();
    void picturesDropped(const QStringList& pictures);
    void activateRequested();
    void quitRequested();
    void messageClicked();

private:
    void update();
    void rebuildMenu();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);

    Settings& m_settings;
    std::function<QList<QUrl>()> m_loadRecent;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    MenuBarPanel* m_panel = nullptr;
};

} // namespace parvel
