/*
 * Takes one key from the whole desktop through whichever of two backends works here, and passes
 * the presses on as one signal. The backend is picked once, when the shared object is first used;
 * an application object must exist by then, or the key stays unavailable for the whole run.
 */
#include "platform/GlobalHotKey.h"

#include "platform/HotKeyBackends.h"

#include <QGuiApplication>

#include <optional>

namespace parvel {

// The chosen way: the portal where it offers global shortcuts, else the X server's grab.
class GlobalHotKey::Backend {
public:
    explicit Backend(GlobalHotKey& owner)
    {
        if (QGuiApplication::instance() && PortalHotKey::offered()) {
            // The owner is the parent and deletes the backend object, so the plain pointers here
            // own nothing.
            m_portal = new PortalHotKey(&owner);
            QObject::connect(m_portal, &PortalHotKey::pressed, &owner, &GlobalHotKey::pressed);
        } else if (QGuiApplication::instance()) {
            m_x11 = X11HotKey::create(&owner);
            if (m_x11)
                QObject::connect(m_x11, &X11HotKey::pressed, &owner, &GlobalHotKey::pressed);
        }
    }

    bool available() const { return m_portal || m_x11; }

    bool take()
    {
        if (m_portal) {
            // The portal answers later, so true means only that the request was sent.
            m_portal->bind();
            return true;
        }
        return m_x11 && m_x11->grab();
    }

    void release()
    {
        if (m_portal)
            m_portal->close();
        if (m_x11)
            m_x11->release();
    }

private:
    PortalHotKey* m_portal = nullptr;
    X11HotKey* m_x11 = nullptr;
};

GlobalHotKey& GlobalHotKey::shared()
{
    static GlobalHotKey* hotKey = new GlobalHotKey;
    return *hotKey;
}

GlobalHotKey::GlobalHotKey() : m_backend(std::make_unique<Backend>(*this)) {}

GlobalHotKey::~GlobalHotKey() = default;

bool GlobalHotKey::isAvailable()
{
    return shared().m_backend->available();
}

void GlobalHotKey::registerKey()
{
    // Letting go first keeps a repeated call down to one registration.
    unregisterKey();
    m_registered = m_backend->take();
}

void GlobalHotKey::unregisterKey()
{
    m_backend->release();
    m_registered = false;
}

bool GlobalHotKey::isRegistered() const
{
    return m_registered;
}

} // namespace parvel
