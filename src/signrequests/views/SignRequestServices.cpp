/*
 * Gathers the calls the signature-request views make to the outside into one table of functions,
 * and hooks those views into the program. shared() builds the table from defaults() on first use,
 * and installSignRequests() then adds openDocument, which openSignedCopy() needs to open a file.
 */
#include "signrequests/views/SignRequestServices.h"

#include "cloud/PDFAccount.h"
#include "cloud/Session.h"
#include "document/DocState.h"
#include "platform/Browser.h"
#include "signatures/SignaturePicker.h"
#include "signrequests/SentRequests.h"
#include "signrequests/views/RequestSignSheet.h"
#include "signrequests/views/SentRequestsList.h"
#include "window/DocumentSheets.h"

#include <QApplication>

namespace parvel {

SignRequestServices SignRequestServices::defaults()
{
    SignRequestServices services;
    services.signedIn = [] {
        return PDFAccount::shared().session().state() == Session::State::signedIn;
    };
    services.bearer = [] { return PDFAccount::shared().session().currentBearer(); };
    services.askSignIn = [] { PDFAccount::shared().setGate(true); };
    services.list = SignRequests::list;
    services.create = SignRequests::create;
    services.remind = SignRequests::remind;
    services.cancel = SignRequests::cancel;
    // The request is a by-value parameter, so the coroutine owns it until the download ends.
    services.downloadSigned = [](SignRequest request) -> QCoro::Task<QString> {
        auto downloading = request.downloadSigned();
        co_return co_await std::move(downloading);
    };
    services.openURL = [](const QUrl& url) { openInBrowser(url); };
    services.beep = [] { QApplication::beep(); };
    return services;
}

SignRequestServices& SignRequestServices::shared()
{
    // Handed out as a mutable reference, so replacing a function here changes it for every later
    // caller.
    static SignRequestServices services = defaults();
    return services;
}

void openSignedCopy(const QString& path)
{
    SignRequestServices& services = SignRequestServices::shared();
    const std::optional<QString> copy = keepSignedCopy(path, signedCopiesFolder());
    // Without a kept copy nothing is opened; a beep is the only sign given here.
    if (!copy) {
        if (services.beep)
            services.beep();
        return;
    }
    // Calling an empty std::function throws, and defaults() leaves this one unset, so before
    // installSignRequests() the copy is kept but not opened.
    if (services.openDocument)
        services.openDocument(*copy);
}

void installSignRequests(std::function<void(const QString& path)> openDocument)
{
    SignRequestServices::shared().openDocument = std::move(openDocument);
    DocumentSheets::install(QStringLiteral("showRequestSign"),
                            [](DocState& state, const QString&, QWidget* parent) -> QDialog* {
                                return new RequestSignSheet(
                                    state, RequestSignSheet::requestName(state), parent);
                            });
    // The picker supplies the parent, which owns the new list through Qt's parent-child rule.
    SignaturePicker::setWithOthers([](QWidget* parent) { return new SentRequestsList(parent); });
}

} // namespace parvel
