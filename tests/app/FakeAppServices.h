/*
 * Stands in for the app's services in tests: the overrides carry out no real work, and nearly all
 * of them just turn the request into a line of text. Those lines go through one private helper,
 * which stores the text and the elapsed time in two parallel lists. A test sets the sign-in state
 * or the open hook beforehand if it needs them, drives the code under test, then reads the lists
 * or asks for the time of a call.
 */
#pragma once

#include "app/AppServices.h"

#include <QElapsedTimer>
#include <QStringList>

#include <functional>

namespace parvel::test {

// Records what the delegate asked for, as "name:argument" lines, and when (ms after creation).
class FakeAppServices : public AppServices {
public:
    FakeAppServices() { m_clock.start(); }

    QStringList calls;
    // Entry i belongs to calls[i], so a test that clears or edits one list must do the same to the
    // other.
    QList<qint64> times;
    std::optional<QString> signInState;
    std::function<void(const QString&)> onOpen; // what a window would do when shown

    qint64 timeOf(const QString& call) const
    {
        // Matches the whole line, argument included, and finds the first occurrence. With calls
        // {"welcome", "activate"} and times {3, 8}, "activate" gives 8 and "open" gives -1.
        const qsizetype i = calls.indexOf(call);
        return i < 0 ? -1 : times[i];
    }

    void openDocument(const QString& path) override
    {
        record("open:" + path);
        // Runs after the recording, so anything the hook triggers is listed behind the open line.
        // An empty std::function would throw when called.
        if (onOpen)
            onOpen(path);
    }
    void showDropChoice(const QStringList& pdfs) override { record("choice:" + pdfs.join('|')); }
    void makePDFFromPictures(const QStringList& p) override { record("pictures:" + p.join('|')); }
    void showVideoTools(const QString& video) override { record("video:" + video); }
    void newPDFFromSelection() override { record("clipboard"); }
    void makePDFFromSelection() override { record("selection"); }
    void showMessage(const QString& title, const QString& text) override
    {
        record("message:" + title + ":" + text);
    }
    void showWelcome() override { record("welcome"); }
    void openNewTab() override { record("openNewTab"); }
    void activate() override { record("activate"); }
    // Hands back what the test set and leaves no line in calls.
    std::optional<QString> pendingSignInState() const override { return signInState; }
    void handleCallback(const QUrl& url) override { record("callback:" + url.toString()); }
    void receiveHandoffPDF(const UserActivity& a) override { record("handoff:" + a.activityType); }
    void showHandoffFailure(const QString& text) override { record("handoffFailure:" + text); }
    void startMCPListener() override { record("startMCPListener"); }
    void startPhoneInbox() override { record("startPhoneInbox"); }
    void applyAppearance(const std::optional<QString>& a) override
    {
        // The placeholder keeps an unset appearance distinct from an empty string, which would
        // leave nothing after the colon.
        record("applyAppearance:" + a.value_or("<none>"));
    }
    void purgeOldOriginals() override { record("purgeOldOriginals"); }
    void registerGlobalHotKey() override { record("registerGlobalHotKey"); }
    void startWatchFolder() override { record("startWatchFolder"); }
    void restoreLastSession() override { record("restoreLastSession"); }
    void showWhatsNewIfUpdated() override { record("showWhatsNewIfUpdated"); }
    void applyFinderActions() override { record("applyFinderActions"); }
    void installNewTabHandler() override { record("installNewTabHandler"); }
    void installZoomMonitor() override { record("installZoomMonitor"); }
    void offerDefaultPDFApp() override { record("offerDefaultPDFApp"); }
    void createUpdater() override { record("createUpdater"); }
    void registerServicesProvider() override { record("registerServicesProvider"); }
    void startTour() override { record("startTour"); }
    void saveSession() override { record("saveSession"); }

private:
    void record(const QString& call)
    {
        calls << call;
        times << m_clock.elapsed();
    }
    QElapsedTimer m_clock;
};

} // namespace parvel::test
