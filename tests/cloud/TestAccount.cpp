/*
 * Signs in to the emulator by playing the browser's part: it captures the address the session
 * opens, fetches it, and hands the redirect back to the session as its callback.
 */
#include "cloud/TestAccount.h"

#include "cloud/APIClient.h"
#include "cloud/Session.h"
#include "fixtures/MemoryKeychain.h"
#include "platform/Keychain.h"

#include <QNetworkReply>

#include <qcoro/qcoronetworkreply.h>

#include <map>

namespace parvel::test {

std::optional<QString> emulatorAccessToken()
{
    static std::optional<QString> cached;
    // Only a token that was obtained is kept; after an empty result the next call signs in again.
    if (cached)
        return cached;
    setKeychainBackend(std::make_unique<MemoryKeychain>());
    QUrl opened;
    Session::Hooks hooks;
    hooks.openURL = [&opened](const QUrl& url) { opened = url; };
    hooks.refreshInBackground = false;
    Session session(hooks);
    session.signIn();
    // The service's page approves at once and sends the browser back with the code.
    QNetworkRequest approve(opened);
    // Following the redirect would lose the Location header, which carries the code.
    approve.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = sharedNetworkAccess().get(approve);
    QCoro::waitFor(qCoro(reply).waitForFinished());
    const QUrl back = QUrl::fromEncoded(reply->rawHeader("Location"));
    reply->deleteLater();
    QCoro::waitFor(session.handleCallback(back));
    cached = QCoro::waitFor(session.currentBearer());
    return cached;
}

} // namespace parvel::test
