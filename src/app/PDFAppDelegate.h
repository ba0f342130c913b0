#pragma once

#include "app/AppServices.h"
#include "app/LaunchRequest.h"
#include "app/PendingRequests.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace parvel {

class CombineBuilder;
class Settings;

// The application's answers to the system: the launch sequence, the quit and window policies,
// and the entries by which files, URLs, desktop actions and phone handoffs arrive.
class PDFAppDelegate : public QObject {
    Q_OBJECT
public:
    static inline const QString HandoffActivityType = QStringLiteral("com.ambrel.pdf.document");
    static constexpr int UserCancelledErrorCode = 3072;

    PDFAppDelegate(AppServices& services, Settings& settings, QObject* parent = nullptr);

    // Makes the builder used by combining (the PDF layer's, or a test's).
    void setCombineBuilderFactory(std::function<std::unique_ptr<CombineBuilder>()> factory);

    // Launching.
    // `hidden`: started by an AI app's bridge. Nothing then opens or shows by itself (no
    // session, no prompt, no tour), so the AI app reaches only what the person gave it.
    void applicationDidFinishLaunching(bool hidden = false);
    bool applicationShouldOpenUntitledFile() const { return false; }
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    void applicationShouldTerminate(); // records the session; the quit itself is never refused
    // Opens a new tab with the start page: the one way in for the tab bar's "+", the global
    // shortcut and "--new-tab".
    void newWindowForTab();

    // Files, URLs and desktop actions.
    void handle(const LaunchRequest& request);
    void openDocuments(const QStringList& files);
    void openURLs(const QList<QUrl>& urls);
    void openInParvel(const QStringList& files);
    void compressWithParvel(const QStringList& files);
    void runInParvel(const QStringList& files, const std::optional<QString>& userData);
    void combineIntoPDF(const QStringList& files);
    void newPDFFromSelection();

    // Phone handoff.
    bool willContinueUserActivity(const QString& activityType) const;
    bool continueUserActivity(const UserActivity& activity);
    void didFailToContinueUserActivity(const QString& activityType, int errorCode,
                                       const QString& description);

    PendingRequests& pendingRequests() { return m_pending; }

private:
    void routeCallbackURL(const QUrl& url);

    AppServices& m_services;
    Settings& m_settings;
    PendingRequests m_pending;
    std::function<std::unique_ptr<CombineBuilder>()> m_combineBuilderFactory;
};

} // namespace parvel
