/*
 * Keeps one process-wide set of optional callbacks and answers from it what the canvas can hand
 * over. Installing replaces the whole set, so hooks from an earlier call do not survive. Where a
 * hook is empty, revealing a file opens its folder and a scheme query asks the desktop instead.
 */
#include "canvas/CanvasServices.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

namespace parvel {
namespace {

CanvasServices::Hooks& stored()
{
    static CanvasServices::Hooks hooks;
    return hooks;
}

// The desktop's default application for a scheme, as xdg-mime knows it.
bool desktopHandles(const QString& scheme)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/") + scheme});
    // This blocks the caller for up to two seconds. After a kill, the short second wait lets the
    // process end before its object is destroyed.
    if (!query.waitForFinished(2000)) {
        query.kill();
        query.waitForFinished(200);
        return false;
    }
    // An empty answer means no default application, even with exit code 0.
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

void CanvasServices::install(Hooks hooks)
{
    stored() = std::move(hooks);
}

const CanvasServices::Hooks& CanvasServices::hooks()
{
    return stored();
}

bool CanvasServices::available(HandOff handOff)
{
    const Hooks& h = stored();
    const bool panel = h.aiPanel && h.aiPanel();
    switch (handOff) {
    case HandOff::askAI:
        return panel;
    case HandOff::translate:
        return panel && bool(h.targetLanguageName);
    case HandOff::myDetails:
        // This tests that the callbacks are set and does not call them, so empty details still
        // count as available.
        return h.myDetails && h.myDetails->any && h.myDetails->valueForField &&
               h.myDetails->setWidgetValue && h.myDetails->fillFromMyDetails;
    }
    return false;
}

void CanvasServices::reveal(const QString& path)
{
    if (stored().reveal) {
        stored().reveal({path});
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

bool CanvasServices::hasHandlerFor(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // Schemes other than tel pass without a query.
    if (scheme != u"tel")
        return true;
    return stored().hasSchemeHandler ? stored().hasSchemeHandler(scheme) : desktopHandles(scheme);
}

} // namespace parvel
