/*
 * Connects the share-link views to the account, the link client and the browser through a set of
 * replaceable functions. The views and the helpers here go through shared(), which starts out as
 * defaults(), so a function replaced there takes effect at the next call. installShareLinks
 * registers the sheet that uses them.
 */
#include "sharing/views/ShareLinkServices.h"

#include "cloud/CloudEnvironment.h"
#include "cloud/PDFAccount.h"
#include "cloud/Session.h"
#include "document/DocState.h"
#include "platform/Browser.h"
#include "sharing/views/ShareLinkSheet.h"
#include "window/DocumentSheets.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

namespace parvel {

ShareLinkServices ShareLinkServices::defaults()
{
    // The lambdas look up the account and the environment at each call, so nothing is kept from
    // the time of building.
    ShareLinkServices services;
    services.signedIn = [] {
        return PDFAccount::shared().session().state() == Session::State::signedIn;
    };
    services.bearer = [] { return PDFAccount::shared().session().currentBearer(); };
    services.signIn = [] { PDFAccount::shared().session().signIn(); };
    services.create = ShareLinks::create;
    services.list = ShareLinks::list;
    services.revoke = ShareLinks::revoke;
    services.openURL = [](const QUrl& url) { openInBrowser(url); };
    services.serviceHost = [] { return cloudEnvironment().baseURL().host(); };
    return services;
}

ShareLinkServices& ShareLinkServices::shared()
{
    // Built at the first call and handed out by reference, so changes reach later callers.
    static ShareLinkServices services = defaults();
    return services;
}

void openShareLink(const ShareLinkItem& item)
{
    const std::optional<QUrl> url = item.webURL();
    ShareLinkServices& services = ShareLinkServices::shared();
    if (url && services.openURL)
        services.openURL(*url);
}

bool copyShareLink(const ShareLinkItem& item)
{
    if (!item.webURL())
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Only the text: no rich or URL flavour for a pasting program to prefer.
    auto* data = new QMimeData;
    // The text is the link's own string, not the parsed URL written out again.
    data->setText(item.url);
    // The clipboard takes ownership of the data.
    clipboard->setMimeData(data);
    return true;
}

QString revokeLinkMessage()
{
    const ShareLinkServices& services = ShareLinkServices::shared();
    const QString host = services.serviceHost ? services.serviceHost() : QString();
    return QCoreApplication::translate("ShareLinks",
                                       "It stops working at once and the PDF is deleted from %1.")
        .arg(host);
}

void installShareLinks()
{
    // The sheet's name is worked out when it is opened, from the document of that moment.
    DocumentSheets::install(QStringLiteral("showShareLink"),
                            [](DocState& state, const QString&, QWidget* parent) -> QDialog* {
                                return new ShareLinkSheet(state, ShareLinkSheet::linkName(state),
                                                          parent);
                            });
}

// Both parameters are taken by value, so they live in the coroutine and outlast the caller's
// copies while it waits.
QCoro::Task<std::optional<QString>> revokeShareLink(ShareLinkServices services, QString id)
{
    // Fetching the token is inside the try too: a failure there comes back as text, just like a
    // refused revoke. Callers therefore need no handler for standard exceptions.
    try {
        auto fetchingToken = services.bearer();
        const std::optional<QString> token = co_await std::move(fetchingToken);
        auto revoking = services.revoke(id, token);
        co_await std::move(revoking);
    } catch (const std::exception& error) {
        co_return shareLinkFailureText(error);
    }
    co_return std::nullopt;
}

} // namespace parvel
