#pragma once

#include "cloud/CloudModels.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QTimer;

namespace parvel {

struct KeychainRead;

// The application's one account session with the cloud service. It signs the person in through
// the browser (PKCE, S256), keeps the long-lived device token and the device id in the keyring,
// turns them into short-lived access tokens on demand, and fetches the account. Lives on the
// main thread; nothing here throws: sign-in failures show in lastError() and state().
class Session : public QObject {
    Q_OBJECT

public:
    enum class State { signedOut, signingIn, signedIn };

    // The sign-in in progress: the PKCE verifier and the state value the browser must return.
    struct Pending {
        QString verifier;
        QString state;
        bool operator==(const Pending&) const = default;
    };

    // What the session asks of the application around it.
    struct Hooks {
        // Opens a web page in the person's browser. Default: the desktop's browser, and when
        // none takes the sign-in page, browserFailed() with its address.
        std::function<void(const QUrl&)> openURL;
        // Brings the application to the front once a sign-in completes.
        std::function<void()> activate;
        // The account fetch at start and every 15 minutes; tests drive refreshes themselves.
        bool refreshInBackground = true;
        // The constructor leaves the stored credentials unread: they are read on a thread of
        // their own once readKeyring() is called, or a call first needs them. A desktop's secret
        // store can take long to answer (or first ask the person to unlock it), and the first
        // window shouldn't wait for it. Until they are in, the session is signed out, and the
        // calls that need them wait for them.
        bool readKeyringLater = false;
    };

    explicit Session(Hooks hooks, QObject* parent = nullptr);
    Session() : Session(Hooks{}) {}
    ~Session() override;

    State state() const { return m_state; }
    const std::optional<Me>& me() const { return m_me; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QString>& token() const { return m_token; }
    const std::optional<QString>& device() const { return m_device; }
    const std::optional<QString>& access() const { return m_access; }
    QDateTime accessUntil() const { return m_accessUntil; }
    const std::optional<Pending>& pending() const { return m_pending; }
    // The sign-in page's address while a sign-in waits and no browser could be opened on it:
    // the person opens it themselves. None otherwise.
    std::optional<QUrl> unopenedSignInURL() const
    {
        return m_state == State::signingIn ? m_unopenedSignInURL : std::nullopt;
    }
    // No browser took `url`; when it is the current sign-in's page, the card shows it.
    void browserFailed(const QUrl& url);

    // The token a cloud call sends as bearer, renewing the access token first when it is absent
    // or due. Nothing while signed out. The long-lived device token is never handed out.
    QCoro::Task<std::optional<QString>> currentBearer();
    // The current access token without renewal, or nothing.
    std::optional<QString> bearer() const;

    // Starts reading the stored credentials, when the hooks left them unread (once).
    void readKeyring();

    void signIn();
    void cancelSignIn();
    // Completes a sign-in from the URL the browser returned to; ignores any other URL.
    QCoro::Task<void> handleCallback(QUrl url);
    QCoro::Task<void> refreshMe();
    QCoro::Task<void> refreshAccess();
    // Tells the service, then forgets the account on this computer whatever the service said.
    QCoro::Task<void> signOut();
    // Forgets the account and its credentials here; this computer's signing key stays.
    void signOutLocally();

signals:
    void changed();
    // The credentials left unread at construction (Hooks::readKeyringLater) have been taken in.
    void credentialsRead();

private:
    template <typename T> void assign(T& field, T value);
    QCoro::Task<void> refreshInBackground();
    bool accessDue() const;
    void loadCredentials();
    void takeCredentials(const KeychainRead& token, const KeychainRead& device);
    QCoro::Task<void> untilCredentialsRead();

    Hooks m_hooks;
    State m_state = State::signedOut;
    std::optional<Me> m_me;
    std::optional<QString> m_lastError;
    std::optional<QString> m_token;
    std::optional<QString> m_device;
    std::optional<QString> m_access;
    QDateTime m_accessUntil;
    std::optional<Pending> m_pending;
    std::optional<QUrl> m_unopenedSignInURL;
    QUrl m_signInURL; // the page the current sign-in opened
    QTimer* m_refreshTimer = nullptr;
    // The keyring did not answer when the credentials were loaded; they are asked for again.
    bool m_credentialsUnread = false;
    // Not read yet, and being read on their thread; and whether the session has since replaced
    // them (a sign-in or a sign-out), which the late answer must not undo.
    bool m_credentialsPending = false;
    bool m_readingCredentials = false;
    bool m_credentialsReplaced = false;
};

// `byteCount` bytes of the secure random source as unpadded base64url (32 bytes: 43 characters).
// Nothing when the random source fails: no guessable value is ever made.
std::optional<QString> randomBase64URL(int byteCount);

// The unpadded base64url SHA-256 of the verifier's UTF-8 bytes: the PKCE S256 challenge.
QString pkceChallenge(const QString& verifier);

// The browser's sign-in page for a challenge and a state value.
QUrl signInURL(const QString& challenge, const QString& state);

} // namespace parvel
