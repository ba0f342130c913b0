#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace parvel {

// One web tool window as the program sees it. The web engine lives only in the module that
// makes these (libparvel_webtools), so the program loads it the first time a tool page opens.
class EditorWebHost {
public:
    virtual ~EditorWebHost() = default;
    // The window; it deletes itself (and this host) when the person closes it.
    virtual QWidget* window() = 0;
    virtual QUrl page() const = 0;
    // Sets the page's token in the document now loaded, if that document may hold it.
    virtual void applyToken(const std::optional<QString>& token) = 0;
    // Hands the files to the page's file input as it is now, without reloading it.
    virtual void deliverFiles(const QStringList& files) = 0;
};

// What a new window needs from the program.
struct EditorWebSetup {
    QString title;
    QUrl page;    // the tool page
    QUrl service; // the service's base URL: only its origin's documents get the token
    std::optional<QString> token;
    QString appVersion;
    QString privacyText;
    QStringList pending; // delivered after the first completed load
    std::function<QString()> downloadsFolder;
    // The path a download is saved at, from its folder, its suggested name and the paths of the
    // downloads still running.
    std::function<QString(const QString&, const QString&, const QSet<QString>&)> destination;
    std::function<void(const QString&)> reveal;     // shows a finished download
    std::function<void(const QUrl&)> openOutside;   // hands a URL to the desktop
    std::function<void(const QString&)> saveFailed; // a download failed, with the reason
    // Called after each completed load, with whether it succeeded (for tests and logs).
    std::function<void(bool)> loaded;
};

} // namespace parvel

// The module's one entry point: a new window, not yet shown. Its title, size and frame are the
// caller's to set.
using ParvelCreateEditorWebFn = parvel::EditorWebHost* (*)(const parvel::EditorWebSetup& setup);
