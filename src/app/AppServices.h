#pragma once

#include "handoff/HandoffStream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace parvel {

// A continued activity handed over from a phone: its type, and what gives its streams.
struct UserActivity {
    QString activityType;
    std::shared_ptr<HandoffContinuation> continuation;
};

// What the application delegate reaches of the rest of the program: the document controller,
// the flows of other parts of the program and the app-wide services the launch starts. The
// window layer implements it; tests use a fake.
class AppServices {
public:
    virtual ~AppServices() = default;

    // Documents.
    virtual void openDocument(const QString& path) = 0; // brings an open one to the front
    virtual void showDropChoice(const QStringList& pdfs) = 0;
    virtual void makePDFFromPictures(const QStringList& pictures) = 0;
    virtual void showVideoTools(const QString& video) = 0; // the catalogue's tools for a video
    virtual void newPDFFromSelection() = 0; // the clipboard's picture or text
    // The text or pictures selected in another program (else copied), as an untitled PDF.
    virtual void makePDFFromSelection() = 0;
    virtual void showMessage(const QString& title, const QString& text) = 0;
    virtual void showWelcome() = 0;
    // A new tab with the start page, in the document window in front (or a window of its own).
    virtual void openNewTab() = 0;
    virtual void activate() = 0; // a later plain start: bring the program forward

    // Account.
    virtual std::optional<QString> pendingSignInState() const = 0;
    virtual void handleCallback(const QUrl& url) = 0;

    // Phone handoff.
    virtual void receiveHandoffPDF(const UserActivity& activity) = 0;
    virtual void showHandoffFailure(const QString& informativeText) = 0;

    // The launch sequence, in its order.
    virtual void startMCPListener() = 0;
    virtual void startPhoneInbox() = 0;
    virtual void applyAppearance(const std::optional<QString>& appearance) = 0;
    virtual void purgeOldOriginals() = 0;
    virtual void registerGlobalHotKey() = 0;
    virtual void startWatchFolder() = 0;
    virtual void restoreLastSession() = 0;
    virtual void showWhatsNewIfUpdated() = 0;
    virtual void applyFinderActions() = 0;
    virtual void installNewTabHandler() = 0;
    virtual void installZoomMonitor() = 0;
    virtual void offerDefaultPDFApp() = 0;
    virtual void createUpdater() = 0;
    virtual void registerServicesProvider() = 0;
    virtual void startTour() = 0;

    // Quitting.
    virtual void saveSession() = 0;
};

} // namespace parvel
