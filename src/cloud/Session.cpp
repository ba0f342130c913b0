/*
 * Runs the browser sign-in and keeps the tokens that come from it. signIn() makes a verifier and a
 * state and opens the page; handleCallback() matches the state and trades code and verifier for a
 * device token; refreshMe() then obtains an access token through refreshAccess() and fetches the
 * account with it. Calls that need stored credentials first await untilCredentialsRead(). After a
 * wait they test a QPointer before touching a member, because the session may have been destroyed
 * meanwhile. Most fields are written through assign(), which emits changed() only for a real
 * difference.
 */
#include "cloud/Session.h"

#include "cloud/AccountAPI.h"
#include "cloud/APIClient.h"
#include "cloud/APIError.h"
#include "cloud/CloudEnvironment.h"
#include "platform/Browser.h"
#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace parvel {
namespace {

const QString kToken = QStringLiteral("token");
const QString kDevice = QStringLiteral("device");
const QString kPendingSignIn = QStringLiteral("pendingSignIn");
// Counted on this computer's clock from the arrival of a grant: 50 minutes. With a refresh each 15
// minutes, a token granted at minute 0 still serves the ticks at 15, 30 and 45 and is renewed at
// 60, unless currentBearer() renews it sooner.
constexpr int kAccessSeconds = 3000;
constexpr int kRefreshMs = 900 * 1000;

QString tr(const char* text)
{
    return QCoreApplication::translate("Session", text);
}

// The Unix epoch stands for "no valid access token": the present is later, so accessDue() is true
// until a grant sets a real time.
QDateTime distantPast()
{
    return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
}

QString base64URL(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The first value of a query item, when it is there and has one.
std::optional<QString> firstValue(const QUrlQuery& query, const QString& name)
{
    // The first item with the name decides, even when it is empty: "code=&code=x" gives nothing,
    // not "x".
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
        if (key == name)
            return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    return std::nullopt;
}

// Rethrowing is the only way to get at the type inside an exception_ptr. The pointer must not be
// null, so callers come here only after a catch has filled it.
std::optional<APIError> apiErrorOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// Why a sign-in didn't finish, for the person: no connection says so; anything else the service
// answered is its own business (its words mean nothing here), so the text says what to do.
QString signInFailureText(std::exception_ptr error)
{
    try {
        // An APIError of another kind leaves the try normally and any other exception ends in the
        // empty handler, so both arrive at the general text below.
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        if (e.kind() == APIError::Kind::offline)
            return apiErrorMessage(e);
    } catch (...) {
    }
    return tr("The sign-in couldn't be finished: the service didn't accept it. Click Sign in "
              "to try again.");
}

} // namespace

std::optional<QString> randomBase64URL(int byteCount)
{
    QByteArray bytes(byteCount, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), byteCount) != 1)
        return std::nullopt;
    QString text = base64URL(bytes);
    // Wipes the raw bytes before their buffer is freed; unlike a plain fill, this call is not
    // optimised away. The returned text still carries the same value.
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    return text;
}

QString pkceChallenge(const QString& verifier)
{
    return base64URL(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

// Only the challenge travels through the browser. The verifier stays here until handleCallback()
// passes it to signInExchange().
QUrl signInURL(const QString& challenge, const QString& state)
{
    QUrl url = cloudSiteURL(QStringLiteral("/app/authorize"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("challenge"), challenge);
    query.addQueryItem(QStringLiteral("state"), state);
    query.addQueryItem(QStringLiteral("app"), QStringLiteral("pdf"));
    url.setQuery(query);
    return url;
}

Session::Session(Hooks hooks, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_accessUntil(distantPast())
{
    if (!m_hooks.openURL)
        m_hooks.openURL = [this](const QUrl& url) {
            // The browser's answer can arrive after the session is gone, hence the QPointer. The
            // address goes along so that browserFailed() can tell which sign-in it belongs to.
            openInBrowser(url, [self = QPointer<Session>(this), url](bool opened) {
                if (self && !opened)
                    self->browserFailed(url);
            });
        };
    // Only marks the credentials as pending; no thread starts until readKeyring() or a call that
    // needs them.
    if (m_hooks.readKeyringLater)
        m_credentialsPending = true;
    else
        loadCredentials();
    if (!m_hooks.refreshInBackground)
        return;
    // A token can be present here only if loadCredentials() has just run. With late reading, the
    // first fetch starts from the handler in readKeyring() instead.
    if (m_token)
        refreshInBackground();
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(kRefreshMs);
    connect(m_refreshTimer, &QTimer::timeout, this, [this] { refreshInBackground(); });
    m_refreshTimer->start();
}

Session::~Session() = default;

void Session::loadCredentials()
{
    takeCredentials(keychainRead(kToken), keychainRead(kDevice));
}

void Session::readKeyring()
{
    // m_readingCredentials is never lowered again and m_credentialsPending falls when the answer
    // is in, so repeated calls start one thread at most.
    if (!m_credentialsPending || m_readingCredentials)
        return;
    m_readingCredentials = true;
    struct Read {
        KeychainRead token, device;
    };
    // Shared by the thread and the finished handler, so it outlives whichever ends first. The
    // thread writes only here, never to a member, and the handler reads only after the thread has
    // finished, so no lock is needed.
    auto read = std::make_shared<Read>();
    // The keyring's store is safe to use from any thread. The thread deletes itself once done;
    // one still waiting for the keyring when the program ends is simply left behind.
    QThread* reader = QThread::create([read] {
        read->token = keychainRead(kToken);
        read->device = keychainRead(kDevice);
    });
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    // With `this` as context, the handler runs on the session's own thread and is dropped if the
    // session has been destroyed.
    connect(reader, &QThread::finished, this, [this, read] {
        // Cleared before the rest, so that refreshInBackground() below goes straight on instead of
        // waiting for the signal emitted last.
        m_credentialsPending = false;
        if (!m_credentialsReplaced) {
            takeCredentials(read->token, read->device);
            if (m_token && m_hooks.refreshInBackground)
                refreshInBackground();
        }
        // Emitted whatever the keyring answered, and after the credentials are in place:
        // coroutines held in untilCredentialsRead() resume from here and would otherwise wait
        // forever.
        emit credentialsRead();
    });
    reader->start();
}

QCoro::Task<void> Session::untilCredentialsRead()
{
    if (!m_credentialsPending)
        co_return;
    // Starts the read if nobody has yet. The signal cannot be missed between this line and the
    // wait, because the handler that emits it is queued to this thread's event loop.
    readKeyring();
    co_await qCoro(this, &Session::credentialsRead);
}

void Session::takeCredentials(const KeychainRead& token, const KeychainRead& device)
{
    // A keyring that does not answer leaves the session signed out for now, but deletes nothing:
    // the next account refresh asks again.
    m_credentialsUnread = token.status == KeychainStatus::unavailable ||
                          device.status == KeychainStatus::unavailable;
    if (token.status == KeychainStatus::unavailable)
        return;
    assign(m_token, token.value);
    // A token without an answer about the device is still taken: the session counts as signed in,
    // and m_credentialsUnread makes refreshMe() ask the keyring again.
    if (device.status != KeychainStatus::unavailable)
        assign(m_device, device.value);
    // Only a signed-out session moves on; a sign-in under way keeps its state.
    if (m_token && m_state == State::signedOut)
        assign(m_state, State::signedIn);
}

// T is deduced from both arguments, so callers must spell out the optional type. changed() is
// emitted at once, so its receivers run between two assignments and can see a half-updated
// session; the order of assignments therefore matters.
template <typename T> void Session::assign(T& field, T value)
{
    if (field == value)
        return;
    field = std::move(value);
    emit changed();
}

QCoro::Task<void> Session::refreshInBackground()
{
    // Runs detached; the session may go away while it waits (it lives as long as the
    // application, but not in every test).
    QPointer<Session> self(this);
    co_await self->refreshMe();
}

bool Session::accessDue() const
{
    // The limit itself is still valid: a token granted at 12:00:00 is not due at 12:50:00 sharp,
    // only after it.
    return QDateTime::currentDateTimeUtc() > m_accessUntil;
}

std::optional<QString> Session::bearer() const
{
    return m_access;
}

QCoro::Task<std::optional<QString>> Session::currentBearer()
{
    QPointer<Session> self(this);
    co_await untilCredentialsRead();
    if (!self)
        co_return std::nullopt;
    // A failed renewal is not reported here. bearer() then returns whatever m_access holds:
    // nothing after a local sign-out, the earlier token, if there was one, after a network
    // failure.
    if (m_token && (!m_access || accessDue())) {
        co_await refreshAccess();
        if (!self)
            co_return std::nullopt;
    }
    co_return bearer();
}

void Session::signIn()
{
    assign(m_lastError, std::optional<QString>());
    const std::optional<QString> verifier = randomBase64URL(32);
    const std::optional<QString> state = randomBase64URL(16);
    // Leaves before anything of an earlier sign-in is replaced; only m_lastError has changed.
    if (!verifier || !state) {
        assign(m_lastError, std::optional<QString>(
                                tr("Sign-in could not start: this computer gave no secure random "
                                   "numbers. Try again.")));
        return;
    }
    // Replaces the pair of an earlier attempt, so only the newest page's state will match in
    // handleCallback().
    m_pending = Pending{*verifier, *state};
    emit changed();
    // Both values are base64url and contain no space, so one space separates them clearly: 43 + 1
    // + 22 = 66 characters.
    keychainSave(*verifier + QLatin1Char(' ') + *state, kPendingSignIn);
    const QUrl url = signInURL(pkceChallenge(*verifier), *state);
    m_signInURL = url;
    assign(m_unopenedSignInURL, std::optional<QUrl>());
    assign(m_state, State::signingIn);
    // Must come last: browserFailed() ignores an answer unless m_signInURL and the signingIn state
    // are already set, and a hook may answer at once.
    m_hooks.openURL(url);
}

void Session::browserFailed(const QUrl& url)
{
    // A late answer about an earlier sign-in's page says nothing about this one.
    if (m_state != State::signingIn || url != m_signInURL)
        return;
    assign(m_unopenedSignInURL, std::optional<QUrl>(url));
}

void Session::cancelSignIn()
{
    m_pending.reset();
    emit changed();
    // The stored copy goes too; otherwise a late callback would find it there and complete the
    // cancelled sign-in.
    keychainSave(std::nullopt, kPendingSignIn);
    assign(m_state, m_me ? State::signedIn : State::signedOut);
}

QCoro::Task<void> Session::handleCallback(QUrl url)
{
    const CloudEnvironment& environment = cloudEnvironment();
    // A web address on the service's own host is rewritten to the application's scheme with host
    // "auth", so that the checks below serve both forms.
    const bool web =
        url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    if (web && url.host() == environment.baseURL().host() &&
        url.path().endsWith(QLatin1String("/app/authorized"))) {
        QUrl replacement;
        replacement.setScheme(environment.urlScheme);
        replacement.setHost(QStringLiteral("auth"));
        // The query is copied in its encoded form, so an escape such as %2B survives and is
        // decoded just once, in firstValue().
        replacement.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
        if (replacement.isValid())
            url = replacement;
    }
    if (url.scheme() != environment.urlScheme || url.host() != QLatin1String("auth"))
        co_return;
    const QUrlQuery query(url);
    if (query.isEmpty())
        co_return;
    const std::optional<QString> code = firstValue(query, QStringLiteral("code"));
    const std::optional<QString> state = firstValue(query, QStringLiteral("state"));
    if (!code || !state)
        co_return;
    QPointer<Session> self(this);
    co_await untilCredentialsRead();
    if (!self)
        co_return;

    if (!m_pending) {
        // A callback after a restart completes from what the keyring kept.
        if (const std::optional<QString> stored = keychainLoad(kPendingSignIn)) {
            const QStringList pieces = stored->split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // An entry that doesn't hold exactly two pieces is ignored, and the callback then
            // fails the check below.
            if (pieces.size() == 2) {
                m_pending = Pending{pieces[0], pieces[1]};
                emit changed();
            }
        }
    }
    // Ties the callback to a sign-in begun here. On a mismatch m_pending is kept, so the right
    // callback can still complete it.
    if (!m_pending || m_pending->state != *state) {
        assign(m_lastError, std::optional<QString>(tr(
                                "That sign-in link was for another window. Click Sign in again.")));
        assign(m_state, m_me ? State::signedIn : State::signedOut);
        co_return;
    }

    // The pair is used once: it is copied out and cleared before the wait, so the same callback
    // delivered twice fails the state check the second time.
    const QString verifier = m_pending->verifier;
    m_pending.reset();
    emit changed();
    keychainSave(std::nullopt, kPendingSignIn);

    std::optional<DeviceToken> exchanged;
    std::exception_ptr failure;
    try {
        exchanged = co_await signInExchange(*code, verifier, std::nullopt);
    } catch (...) {
        // Kept for after the handler, so that the check of `self` comes before any member is
        // touched.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        assign(m_lastError, std::optional<QString>(signInFailureText(failure)));
        assign(m_state, State::signedOut);
        co_return;
    }
    // What the exchange gave is newer than the keyring's answer. If this stayed set, refreshMe()
    // below would load the stored credentials again.
    m_credentialsUnread = false;
    m_credentialsReplaced = true;
    assign(m_token, std::optional<QString>(exchanged->token));
    keychainSave(exchanged->token, kToken);
    // The reply may carry no device id; refreshAccess() then learns it from the profile.
    assign(m_device, exchanged->device);
    keychainSave(exchanged->device, kDevice);
    // A new device token makes any access token of an earlier session worthless.
    assign(m_access, std::optional<QString>());
    assign(m_accessUntil, distantPast());
    // The state turns to signedIn in there, once the account has arrived.
    co_await refreshMe();
    if (!self)
        co_return;
    if (m_hooks.activate)
        m_hooks.activate();
}

QCoro::Task<void> Session::refreshMe()
{
    QPointer<Session> self(this);
    co_await untilCredentialsRead();
    if (!self)
        co_return;
    if (m_credentialsUnread)
        loadCredentials();
    if (!m_token)
        co_return;
    if (accessDue()) {
        co_await refreshAccess();
        // The token is tested again because refreshAccess() signs out locally when the service
        // refuses it.
        if (!self || !m_token)
            co_return;
    }
    // The account is read with a fresh access token only: the device token stays with the
    // session request, and a stale access token would be refused and read as a sign-out.
    if (!m_access || accessDue())
        co_return;
    std::exception_ptr failure;
    try {
        Me me = co_await fetchMe(m_access);
        if (!self)
            co_return;
        assign(m_me, std::optional<Me>(std::move(me)));
        assign(m_state, State::signedIn);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const std::optional<APIError> error = apiErrorOf(failure);
    // Only a signed-out answer ends the session. Offline and other failures keep the token and the
    // last account, and a later refresh tries again.
    if (error && error->kind() == APIError::Kind::signedOut)
        signOutLocally();
}

QCoro::Task<void> Session::refreshAccess()
{
    QPointer<Session> self(this);
    co_await untilCredentialsRead();
    if (!self || !m_token)
        co_return;
    if (!m_device) {
        // The first profile request: with the device token, only to learn this computer's id.
        try {
            const Me me = co_await fetchMe(m_token);
            if (!self)
                co_return;
            if (me.device) {
                assign(m_device, std::optional<QString>(me.device->id));
                keychainSave(me.device->id, kDevice);
            }
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    // Either can be missing by now: the profile request failed or named no device, or a sign-out
    // ran during the wait.
    if (!m_device || !m_token)
        co_return;

    // Copies, so that both attempts use the same pair even if the members change during a wait.
    const QString device = *m_device;
    const QString token = *m_token;
    double offsetMs = 0;
    // A clock answer is retried once with the service's time; a second one ends the refresh.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<SessionReply> reply;
        std::exception_ptr failure;
        try {
            reply = co_await refreshAccessSession(device, token, offsetMs);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            const std::optional<APIError> error = apiErrorOf(failure);
            if (error && error->kind() == APIError::Kind::signedOut)
                signOutLocally();
            co_return;
        }
        if (reply->kind == SessionReply::Kind::granted) {
            assign(m_access, std::optional<QString>(reply->accessToken));
            assign(m_accessUntil, QDateTime::currentDateTimeUtc().addSecs(kAccessSeconds));
            co_return;
        }
        // The service's time minus ours: a computer 90 seconds slow gets +90000 for the second
        // attempt. After that the loop ends with the earlier access token untouched, which is why
        // refreshMe() tests accessDue() again.
        offsetMs = reply->serverTimeMs - double(QDateTime::currentMSecsSinceEpoch());
    }
}

QCoro::Task<void> Session::signOut()
{
    // Sign-out revokes the device, so it carries the device token.
    QPointer<Session> self(this);
    co_await untilCredentialsRead();
    if (!self)
        co_return;
    // Must come before signOutLocally(), which drops the token this request carries.
    try {
        co_await sendAPIRequest(makeAPIRequest("/api/app/signout", "POST", m_token));
    } catch (...) {
    }
    if (self)
        signOutLocally();
}

void Session::signOutLocally()
{
    m_credentialsReplaced = true;
    assign(m_token, std::optional<QString>());
    assign(m_me, std::optional<Me>());
    assign(m_access, std::optional<QString>());
    assign(m_device, std::optional<QString>());
    assign(m_accessUntil, distantPast());
    keychainSave(std::nullopt, kToken);
    keychainSave(std::nullopt, kDevice);
    // Comes last, so that whoever sees signedOut in changed() finds the account and tokens already
    // cleared.
    assign(m_state, State::signedOut);
}

} // namespace parvel
