#include "cloud/card/InstallAccount.h"

#include "cloud/PDFAccount.h"
#include "document/DocState.h"

#include <QObject>

namespace parvel {

void installAccount(CloudEnvironment environment)
{
    setCloudEnvironment(std::move(environment));
    // Notes and replies carry the signed-in account's name; without one, the system's.
    DocState::setAccountNameSource([]() -> std::optional<QString> {
        const Session& session = PDFAccount::shared().session();
        if (session.state() != Session::State::signedIn || !session.me())
            return std::nullopt;
        return session.me()->user.name;
    });
    // A view that needs the account raises the gate; the sign-in starts here, once.
    PDFAccount& account = PDFAccount::shared();
    QObject::connect(&account, &PDFAccount::gateChanged, &account, [&account] {
        if (!account.gate())
            return;
        account.setGate(false);
        if (account.session().state() == Session::State::signedOut)
            account.session().signIn();
    });
}

} // namespace parvel
