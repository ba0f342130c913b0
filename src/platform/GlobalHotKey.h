#pragma once

#include <QObject>

#include <memory>

namespace parvel {

// Ctrl+Alt+P taken from anywhere on the desktop. The desktop portal's global shortcuts take it
// where the portal offers them; under an X server a passive grab on the root window does; other
// desktops (Wayland without the portal) have no way, and the key stays unavailable there: a
// shortcut set in the desktop's own settings can run "parvel --new-tab" instead.
//
// While a window of this program is active the key is left to the window (its menus give it a
// meaning of their own); it is taken only while another program is in front.
class GlobalHotKey : public QObject {
    Q_OBJECT
public:
    class Backend;

    static GlobalHotKey& shared();
    ~GlobalHotKey() override;

    // Whether this desktop lets the program take a key from anywhere. Asked once, then kept.
    static bool isAvailable();

    // Takes the key, or takes it again: whatever an earlier call took is let go first, so two
    // calls leave one registration. A failure (another program holds the key) is silent and
    // leaves the key untaken.
    void registerKey();
    // Lets the key go; other programs get it as usual.
    void unregisterKey();
    bool isRegistered() const;

signals:
    // The key was pressed while another program was in front (or, through the portal, while
    // this one was: the receiver tells the two apart by the application's state).
    void pressed();

private:
    GlobalHotKey();
    std::unique_ptr<Backend> m_backend;
    bool m_registered = false;
};

} // namespace parvel
