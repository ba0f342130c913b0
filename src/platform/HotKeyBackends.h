#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include <cstdint>
#include <functional>

struct xcb_connection_t;

namespace parvel {

// The ways of taking Ctrl+Alt+P from anywhere; GlobalHotKey picks one.

// A passive grab of the key on the X server's root window, with the Caps Lock and Num Lock
// variants, so that the key is ours whichever lock is on. The grab is let go while one of our
// windows is active, so the key reaches that window as any other key does.
class X11HotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // None unless the program runs on an X server.
    static X11HotKey* create(QObject* parent);
    ~X11HotKey() override;

    // Wants the key; false when the X server refused the grab (another client holds it).
    bool grab();
    void release();
    bool isGrabbed() const { return m_grabbed; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void pressed();

private:
    X11HotKey(xcb_connection_t* connection, std::uint32_t root, QObject* parent);
    void followApplicationState();
    bool grabNow();
    void ungrabNow();

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint8_t m_keycode = 0;
    std::uint16_t m_numLockMask = 0;
    bool m_wanted = false;
    bool m_grabbed = false;
};

// The desktop portal's global shortcuts: a session with one shortcut, "new-tab", whose preferred
// trigger is Ctrl+Alt+P. The desktop may ask the person first and may bind another key.
class PortalHotKey : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // Whether the portal on the session bus offers global shortcuts (asked with a short wait).
    static bool offered();

    explicit PortalHotKey(QObject* parent);
    ~PortalHotKey() override;

    // Starts a new session (closing any earlier one) and binds the shortcut in it.
    void bind();
    void close();

signals:
    void pressed();

private slots:
    void sessionCreated(uint response, const QVariantMap& results);
    void activated(const QDBusMessage& message);

private:
    QString requestPath(const QString& token) const;
    void closeSession(const QString& session);

    QString m_pendingRequest;
    QString m_session;
    int m_requests = 0;
};

} // namespace parvel
