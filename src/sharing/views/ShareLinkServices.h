#pragma once

#include "sharing/ShareLinks.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace parvel {

// What the share-link views reach outside themselves: the account, the service and the desktop.
// By default the shared account, the share-link client and the browser; tests put a fake service
// or a fixed token in their place.
struct ShareLinkServices {
    std::function<bool()> signedIn;
    std::function<QCoro::Task<std::optional<QString>>()> bearer;
    std::function<void()> signIn; // starts the browser sign-in
    std::function<QCoro::Task<ShareLinkItem>(QByteArray pdf, QString name,
                                             std::optional<QString> title,
                                             ShareLinkOptions options,
                                             std::optional<QString> token)>
        create;
    std::function<QCoro::Task<QList<ShareLinkItem>>(std::optional<QString>)> list;
    std::function<QCoro::Task<void>(QString id, std::optional<QString>)> revoke;
    std::function<void(const QUrl&)> openURL;
    // The host of the service the program talks to, named where the texts say where the PDF goes.
    std::function<QString()> serviceHost;

    static ShareLinkServices defaults();
    static ShareLinkServices& shared();
};

// Opens a link's address in the browser, when it is a web address; anything else does nothing.
void openShareLink(const ShareLinkItem& item);

// Puts the link's address on the clipboard as plain text, alone. Nothing for an address that
// isn't a web address. Gives whether it was copied.
bool copyShareLink(const ShareLinkItem& item);

// Revokes the link with the services' token: no value once it is gone, else the text saying why
// it isn't.
QCoro::Task<std::optional<QString>> revokeShareLink(ShareLinkServices services, QString id);

// "It stops working at once and the PDF is deleted from <host>."
QString revokeLinkMessage();

// Puts share links into the program: the share link sheet behind "showShareLink", which enables
// every command that sets it (the File menu's "Share Link…", the toolbar's link button).
// Called once at start-up.
void installShareLinks();

} // namespace parvel
