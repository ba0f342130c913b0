/*
 * Gets Ctrl+Alt+P while another program is in front, in two ways. Under X the key is grabbed on
 * the root window, let go while a window of this program is active, and its presses are picked out
 * of the native events. With the portal it is a chain of asynchronous D-Bus steps: bind() asks for
 * a session, sessionCreated() binds the shortcut to it and activated() reports the presses. Both
 * ways let go of what they hold before they start again.
 */
#include "platform/HotKeyBackends.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace parvel {

// One shortcut as the portal's BindShortcuts takes it: (sa{sv}).
struct PortalShortcut {
    // The portal sends this name back with each press, and activated() compares it.
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    // The order of the fields makes the signature: the string first, then the map.
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Registering the type with Qt D-Bus takes both operators, although shortcuts are only sent here.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace parvel

// The macro has to stand outside any namespace and before the first use of the type in a QVariant.
Q_DECLARE_METATYPE(parvel::PortalShortcut)

namespace parvel {
namespace {

constexpr xcb_keysym_t keysymP = 0x0070;       // "p"
constexpr xcb_keysym_t keysymNumLock = 0xff7f; // "Num_Lock"
constexpr std::uint16_t hotKeyModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1; // Ctrl+Alt
// Modifiers that make a different key combination; the lock modifiers don't.
constexpr std::uint16_t significantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// The first key code that gives `keysym` at any level.
std::uint8_t keycodeFor(xcb_connection_t* connection, xcb_keysym_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // Both ends are included, hence the 1: codes 8 to 255 make 248 rows.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
    // X key codes start at 8, so 0 is free to mean "not found".
    if (!reply)
        return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    std::uint8_t found = 0;
    for (int code = 0; code < count && !found; ++code) {
        for (int level = 0; level < perCode; ++level) {
            // The table holds one row of perCode symbols for each key code. With 7 per row and
            // codes from 8, a hit at index 175 is row 25, level 0, which is key code 33.
            if (keysyms[code * perCode + level] == keysym) {
                found = std::uint8_t(setup->min_keycode + code);
                break;
            }
        }
    }
    // Replies from xcb are allocated with malloc and belong to the caller.
    std::free(reply);
    return found;
}

// The modifier that Num Lock sets: usually Mod2, but the keyboard map decides.
std::uint16_t numLockMask(xcb_connection_t* connection)
{
    const std::uint8_t numLock = keycodeFor(connection, keysymNumLock);
    xcb_get_modifier_mapping_reply_t* reply = xcb_get_modifier_mapping_reply(
        connection, xcb_get_modifier_mapping(connection), nullptr);
    if (!reply)
        return XCB_MOD_MASK_2;
    std::uint16_t mask = XCB_MOD_MASK_2;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    // The reply lists eight modifiers in turn, from Shift to Mod5, with perModifier codes each.
    // With 4 codes each, a hit at index 17 gives 17 / 4 = 4, and 1 << 4 is Mod2. Unused places
    // hold 0, so a missing Num Lock key must not be searched for.
    for (int i = 0; numLock && i < 8 * perModifier; ++i) {
        if (codes[i] == numLock) {
            mask = std::uint16_t(1u << (i / perModifier));
            break;
        }
    }
    std::free(reply);
    return mask;
}

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString newTabShortcut = QStringLiteral("new-tab");

// The session handle comes as an object path or, from some portals, as a string.
QString pathOf(const QVariant& value)
{
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

// ---- X server ----

X11HotKey* X11HotKey::create(QObject* parent)
{
    // Only Qt's "xcb" platform has an X connection to grab on; elsewhere the null pointer tells
    // the caller that this way is closed.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return nullptr;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return nullptr;
    // The connection is Qt's own; it is borrowed here and never closed.
    return new X11HotKey(connection, screen->root, parent);
}

X11HotKey::X11HotKey(xcb_connection_t* connection, std::uint32_t root, QObject* parent)
    : QObject(parent), m_connection(connection), m_root(root)
{
    // Looked up once and kept, so that a grab and its later ungrab name the same key and
    // modifiers.
    m_keycode = keycodeFor(connection, keysymP);
    m_numLockMask = numLockMask(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &X11HotKey::followApplicationState);
}

X11HotKey::~X11HotKey()
{
    // The key is let go first, while the object is still whole; the application itself may already
    // be gone, hence the test below.
    release();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11HotKey::grab()
{
    // Kept even when the grab fails or has to wait, so followApplicationState() can try once the
    // program is no longer in front. While it is in front, the result says only whether the
    // keyboard has the key.
    m_wanted = true;
    ungrabNow();
    // While one of our windows is active the key is theirs; the grab comes when they lose it.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        return m_keycode != 0;
    return grabNow();
}

void X11HotKey::release()
{
    m_wanted = false;
    ungrabNow();
}

void X11HotKey::followApplicationState()
{
    if (!m_wanted)
        return;
    // Every state but active counts as away. Moving between two such states leaves a grab that is
    // already held alone.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        ungrabNow();
    else if (!m_grabbed)
        grabNow();
}

bool X11HotKey::grabNow()
{
    if (!m_keycode)
        return false;
    // A grab matches the modifiers exactly, so Caps Lock or Num Lock would hide the key from a
    // single one. The four cover no lock, Caps, Num and both: with Num Lock on Mod2 they add 0, 2,
    // 16 and 18.
    const std::uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, m_numLockMask,
                                   std::uint16_t(XCB_MOD_MASK_LOCK | m_numLockMask)};
    bool refused = false;
    for (const std::uint16_t lock : locks) {
        const xcb_void_cookie_t cookie =
            xcb_grab_key_checked(m_connection, 1, m_root, hotKeyModifiers | lock, m_keycode,
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // The check waits for the server's answer, so a combination that another program holds is
        // known before this returns.
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            refused = true;
            std::free(error);
        }
    }
    // Set even after a refusal, because ungrabNow() does nothing while it is false. That call
    // clears it again, which makes the result false.
    m_grabbed = true;
    if (refused) // half a grab would take the key only with some locks on
        ungrabNow();
    return m_grabbed;
}

void X11HotKey::ungrabNow()
{
    if (!m_grabbed)
        return;
    // Cleared first, so nativeEventFilter() passes over key events still on their way.
    m_grabbed = false;
    const std::uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, m_numLockMask,
                                   std::uint16_t(XCB_MOD_MASK_LOCK | m_numLockMask)};
    for (const std::uint16_t lock : locks)
        xcb_ungrab_key(m_connection, m_keycode, m_root, hotKeyModifiers | lock);
    // The requests are only queued until now; without the flush the key could stay taken until
    // something else is sent.
    xcb_flush(m_connection);
}

bool X11HotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_grabbed || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by a client and isn't part of the type.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release events share one layout, so this cast serves both.
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    // The mask drops the lock bits: Ctrl+Alt with Num Lock on Mod2 is 4 + 8 + 16 = 28, and 12
    // remains, which matches. With Shift added 13 remains, and the event is left to Qt.
    if (key->detail != m_keycode || key->event != m_root ||
        (key->state & significantModifiers) != hotKeyModifiers)
        return false;
    if (type == XCB_KEY_PRESS)
        emit pressed();
    // True keeps the event from Qt; the release is swallowed along with its press.
    return true;
}

// ---- desktop portal ----

bool PortalHotKey::offered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // Only a portal that has this interface can answer with its version. The number itself isn't
    // used; an error or a timeout means "not offered".
    get << shortcutsInterface << QStringLiteral("version");
    // A short wait: start-up must not hang on a session bus without a portal.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 500);
    return reply.type() == QDBusMessage::ReplyMessage;
}

PortalHotKey::PortalHotKey(QObject* parent) : QObject(parent)
{
    // Both the structure and the list of it must be registered before BindShortcuts can send them.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // Connected once for the object's whole life; activated() sorts out which session a press
    // belongs to.
    QDBusConnection::sessionBus().connect(
        portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
        SLOT(activated(QDBusMessage)));
}

PortalHotKey::~PortalHotKey()
{
    close();
}

QString PortalHotKey::requestPath(const QString& token) const
{
    // The portal names its request objects after our unique bus name and the token we chose.
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    // The bus name ":1.42" has lost its colon above and becomes "1_42", so the path ends in
    // "/request/1_42/parvel_hotkey_1" for the first token.
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalHotKey::bind()
{
    close();
    // A new number each time gives each request its own path, by which a late answer is told from
    // the latest one.
    const QString token = QStringLiteral("parvel_hotkey_%1").arg(++m_requests);
    m_pendingRequest = requestPath(token);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Listening starts before the call is sent, so even a quick answer is heard. This works
    // because the path can be worked out beforehand.
    bus.connect(portalService, m_pendingRequest, requestInterface, QStringLiteral("Response"),
                this, SLOT(sessionCreated(uint, QVariantMap)));
    QDBusMessage create = QDBusMessage::createMethodCall(portalService, portalPath,
                                                         shortcutsInterface,
                                                         QStringLiteral("CreateSession"));
    create << QVariantMap{{QStringLiteral("handle_token"), token},
                          {QStringLiteral("session_handle_token"), token}};
    // The session arrives with the Response signal, so the direct reply isn't kept.
    bus.asyncCall(create);
}

void PortalHotKey::sessionCreated(uint response, const QVariantMap& results)
{
    // The path the signal came from tells which request is being answered; it can be read only
    // during a D-Bus delivery.
    const QString request = message().path();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A request answers once, so its subscription ends here, whether or not it is still wanted.
    bus.disconnect(portalService, request, requestInterface, QStringLiteral("Response"), this,
                   SLOT(sessionCreated(uint, QVariantMap)));
    const QString session = pathOf(results.value(QStringLiteral("session_handle")));
    if (request != m_pendingRequest) {
        // A session asked for before the latest call: nobody wants it any more.
        if (response == 0 && !session.isEmpty())
            closeSession(session);
        return;
    }
    m_pendingRequest.clear();
    if (response != 0 || session.isEmpty())
        return; // refused or cancelled: silently without the key
    // Stored before the shortcut is bound, since activated() ignores presses while there is no
    // session.
    m_session = session;
    const PortalShortcut shortcut{
        newTabShortcut,
        {{QStringLiteral("description"), tr("New tab in Parvel")},
         {QStringLiteral("preferred_trigger"), QStringLiteral("CTRL+ALT+p")}}};
    QDBusMessage bindShortcuts = QDBusMessage::createMethodCall(
        portalService, portalPath, shortcutsInterface, QStringLiteral("BindShortcuts"));
    bindShortcuts << QVariant::fromValue(QDBusObjectPath(m_session))
                  << QVariant::fromValue(QList<PortalShortcut>{shortcut}) << QString()
                  << QVariantMap{{QStringLiteral("handle_token"),
                                  QStringLiteral("parvel_bind_%1").arg(++m_requests)}};
    // The answer to this isn't listened for; a shortcut that was bound shows itself through
    // Activated.
    bus.asyncCall(bindShortcuts);
}

void PortalHotKey::activated(const QDBusMessage& message)
{
    // (session_handle o, shortcut_id s, timestamp t, options a{sv})
    const QList<QVariant> args = message.arguments();
    // The count is checked because both arguments are read below.
    if (args.size() < 2 || m_session.isEmpty())
        return;
    // Both must match: an earlier session may still send a press while it is being closed.
    if (pathOf(args.at(0)) == m_session && args.at(1).toString() == newTabShortcut)
        emit pressed();
}

void PortalHotKey::close()
{
    // With this empty, an answer still under way matches no request, so sessionCreated() closes
    // its session instead of using it.
    m_pendingRequest.clear();
    if (!m_session.isEmpty())
        closeSession(m_session);
    m_session.clear();
}

void PortalHotKey::closeSession(const QString& session)
{
    // Sent without waiting; the session is forgotten here whatever the portal answers.
    QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
        portalService, session, QStringLiteral("org.freedesktop.portal.Session"),
        QStringLiteral("Close")));
}

} // namespace parvel
