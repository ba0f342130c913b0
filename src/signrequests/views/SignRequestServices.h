#pragma once

#include "signrequests/SignRequests.h"

#include <QString>

#include <functional>

class QWidget;

namespace parvel {

// What the request views reach outside themselves: the account, the service and the desktop.
// By default the shared account, the cloud client, the browser and the program's own documents;
// tests put a fake service or a fixed token in their place.
struct SignRequestServices {
    std::function<bool()> signedIn;
    std::function<QCoro::Task<std::optional<QString>>()> bearer;
    std::function<void()> askSignIn; // raises the sign-in prompt
    std::function<QCoro::Task<QList<SignRequest>>(std::optional<QString>)> list;
    std::function<QCoro::Task<SignRequests::Created>(QByteArray pdf, QString title,
                                                     QList<SignPerson> people, QString message,
                                                     bool ordered, bool idCheck, int pages,
                                                     int days, std::optional<QString> token)>
        create;
    std::function<QCoro::Task<int>(SignRequest, std::optional<int>)> remind;
    std::function<QCoro::Task<void>(SignRequest)> cancel;
    std::function<QCoro::Task<QString>(SignRequest)> downloadSigned;
    std::function<void(const QUrl&)> openURL;
    // Opens a PDF as a document of the program.
    std::function<void(const QString& path)> openDocument;
    std::function<void()> beep;

    static SignRequestServices defaults();
    static SignRequestServices& shared();
};

// Keeps the signed copy at `path` in the Downloads folder (numbered when the name is taken) and
// opens the copy; a copy that can't be made beeps and opens nothing.
void openSignedCopy(const QString& path);

// Puts signature requests into the program: the request sheet behind "showRequestSign" (which
// enables every command that sets it) and the "Your requests" block of the signature panel.
// `openDocument` opens a PDF file as a document window. Called once at start-up.
void installSignRequests(std::function<void(const QString& path)> openDocument);

} // namespace parvel
