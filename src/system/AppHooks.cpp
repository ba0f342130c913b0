#include "system/AppHooks.h"

#include "platform/ColorScheme.h"
#include "platform/GlobalHotKey.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QTimer>
#include <QWidget>

namespace parvel::AppHooks {
namespace {

const QKeySequence hotKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P);

// The key pressed while one of our windows is active means what that window's menus say it
// means, as if the desktop had not taken it.
void triggerInAppShortcut(QWidget* window)
{
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->isEnabled() && action->shortcuts().contains(hotKeySequence)) {
            action->trigger();
            return;
        }
    }
}

} // namespace

void registerGlobalHotKey(const Settings& settings, std::function<void()> newTab)
{
    GlobalHotKey& hotKey = GlobalHotKey::shared();
    static bool connected = false;
    if (!connected) {
        connected = true;
        QObject::connect(&hotKey, &GlobalHotKey::pressed, &hotKey, [newTab = std::move(newTab)] {
            // Handled after the event that brought it, never inside the desktop's callback.
            QTimer::singleShot(0, qApp, [newTab] {
                if (QWidget* active = QApplication::activeWindow()) {
                    triggerInAppShortcut(active);
                    return;
                }
                if (newTab)
                    newTab();
            });
        });
    }
    if (defaultsFlag(settings, SettingKeys::globalHotKey.name()))
        hotKey.registerKey();
    else
        hotKey.unregisterKey();
}

bool isGlobalHotKeyAvailable()
{
    return GlobalHotKey::isAvailable();
}

bool hasPrintDialogEntry()
{
    return false;
}

void setPrintDialogEntry(bool) {}

void applyAppearance(const std::optional<QString>& appearance)
{
    std::optional<Appearance> chosen;
    if (appearance == QStringLiteral("dark"))
        chosen = Appearance::dark;
    else if (appearance == QStringLiteral("light"))
        chosen = Appearance::light;
    ColorScheme::shared().setChosenAppearance(chosen);
}

} // namespace parvel::AppHooks
