#include "system/AppHooks.h"

#include "platform/ColorScheme.h"
#include "platform/GlobalHotKey.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QPointer>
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

void registerGlobalHotKey(const Settings& settings, std::function<void()> newTab, QObject* owner)
{
    GlobalHotKey& hotKey = GlobalHotKey::shared();
    // The latest owner's action is the one a press runs, and only while that owner lives.
    struct Target {
        std::function<void()> newTab;
        QPointer<QObject> owner;
        bool owned = false;
    };
    static Target target;
    if (newTab)
        target = {std::move(newTab), owner, owner != nullptr};
    static bool connected = false;
    if (!connected) {
        connected = true;
        QObject::connect(&hotKey, &GlobalHotKey::pressed, &hotKey, [] {
            // Handled after the event that brought it, never inside the desktop's callback.
            QTimer::singleShot(0, qApp, [] {
                if (QWidget* active = QApplication::activeWindow()) {
                    triggerInAppShortcut(active);
                    return;
                }
                if (target.newTab && (!target.owned || target.owner))
                    target.newTab();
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
