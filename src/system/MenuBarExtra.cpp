/*
 * Shows or removes a tray icon according to one setting and turns clicks on it into signals for
 * the rest of the program. The constructor builds the context menu, then lets update() create the
 * icon around it; later changes of the setting run update() again. A plain click toggles a panel
 * whose requests are passed on, except for showing a file in its folder, which is done here. The
 * menu is refilled each time it is about to show.
 */
#include "system/MenuBarExtra.h"

#include "system/MenuBarPanel.h"
#include "platform/ShowInFolder.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "window/MnemonicText.h"
#include "window/AppStyle.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

namespace parvel {

MenuBarExtra::MenuBarExtra(Settings& settings, std::function<QList<QUrl>()> loadRecent,
                           QObject* parent)
    : QObject(parent), m_settings(settings), m_loadRecent(std::move(loadRecent))
{
    // Made before update(), which hands it to the icon. It has no parent and the icon doesn't own
    // it, so the one menu outlives each removal of the icon and is deleted in the destructor.
    m_menu = new QMenu;
    connect(m_menu, &QMenu::aboutToShow, this, &MenuBarExtra::rebuildMenu);
    rebuildMenu();
    observeSetting(m_settings, SettingKeys::menuBarIcon, this, [this] { update(); });
    update();
}

MenuBarExtra::~MenuBarExtra()
{
    // A widget can't be the child of this plain QObject, so the panel is deleted by hand. The icon
    // goes before the menu it points to.
    delete m_panel;
    delete m_icon;
    delete m_menu;
}

MenuBarPanel* MenuBarExtra::panel()
{
    if (!m_panel) {
        m_panel = new MenuBarPanel(m_loadRecent);
        connect(m_panel, &MenuBarPanel::activateRequested, this, &MenuBarExtra::activateRequested);
        connect(m_panel, &MenuBarPanel::settingsRequested, this, &MenuBarExtra::settingsRequested);
        connect(m_panel, &MenuBarPanel::openRequested, this, &MenuBarExtra::openRequested);
        connect(m_panel, &MenuBarPanel::newDocumentRequested, this, &MenuBarExtra::newDocumentRequested);
        connect(m_panel, &MenuBarPanel::openFileRequested, this, &MenuBarExtra::openFileRequested);
        connect(m_panel, &MenuBarPanel::picturesDropped, this, &MenuBarExtra::picturesDropped);
        connect(m_panel, &MenuBarPanel::revealRequested, this, [](const QString& path) { showInFolder(path); });
    }
    return m_panel;
}

void MenuBarExtra::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // A second click puts the panel away.
    MenuBarPanel* shown = panel();
    if (shown->isVisible())
        shown->hide();
    else
        shown->popUp(QCursor::pos());
}

bool MenuBarExtra::isInserted() const
{
    return m_icon != nullptr;
}

bool MenuBarExtra::isShownInPanel() const
{
    return m_icon && m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool MenuBarExtra::showMessage(const QString& title, const QString& text)
{
    // True means the message was handed to the tray, not that anyone saw it.
    if (!isShownInPanel() || !QSystemTrayIcon::supportsMessages())
        return false;
    m_icon->showMessage(title, text, QSystemTrayIcon::Information);
    return true;
}

void MenuBarExtra::update()
{
    // Creates or deletes only when the setting and m_icon disagree, so a repeated call with the
    // same value changes nothing.
    const bool wanted = settingBool(m_settings, SettingKeys::menuBarIcon);
    if (wanted && !m_icon) {
        m_icon = new QSystemTrayIcon(appIcon(), this);
        m_icon->setToolTip(QStringLiteral("Parvel"));
        m_icon->setContextMenu(m_menu);
        connect(m_icon, &QSystemTrayIcon::messageClicked, this, &MenuBarExtra::messageClicked);
        connect(m_icon, &QSystemTrayIcon::activated, this, &MenuBarExtra::iconActivated);
        m_icon->show();
    } else if (!wanted && m_icon) {
        // The panel is hidden but kept, and a later icon reuses it.
        if (m_panel)
            m_panel->hide();
        m_icon->hide();
        delete m_icon;
        m_icon = nullptr;
    }
}

void MenuBarExtra::rebuildMenu()
{
    m_menu->clear();
    const QList<QUrl> recent = m_loadRecent ? m_loadRecent() : QList<QUrl>();
    for (const QUrl& url : recent) {
        const QString path = url.toLocalFile();
        m_menu->addAction(literalMnemonicText(QFileInfo(path).fileName()), this,
                          [this, path] { emit openFileRequested(path); });
    }
    if (!recent.isEmpty())
        m_menu->addSeparator();
    m_menu->addAction(tr("New PDF"), this, &MenuBarExtra::newDocumentRequested);
    m_menu->addAction(tr("Open…"), this, &MenuBarExtra::openRequested);
    m_menu->addSeparator();
    m_menu->addAction(tr("Settings…"), this, &MenuBarExtra::settingsRequested);
    // Only the setting is written here; the observer set up in the constructor then removes the
    // icon. The menu holding this action stays alive throughout.
    m_menu->addAction(tr("Hide This Icon"), this,
                      [this] { setSetting(m_settings, SettingKeys::menuBarIcon, false); });
    m_menu->addAction(tr("Quit Parvel"), this, &MenuBarExtra::quitRequested);
}

} // namespace parvel
