#pragma once

#include "cloud/ToolCatalogue.h"
#include "engine/Runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace parvel::test {

template <class F> bool waitUntil(F done, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A compress tool whose presets are estimated by pages: each level has its kilobytes per page.
inline Tool pagesCompressTool(const QString& slug = QStringLiteral("compress-pdf"))
{
    Tool tool;
    tool.slug = slug;
    ToolPresets presets;
    presets.key = QStringLiteral("level");
    presets.defaultID = QStringLiteral("medium");
    presets.estimate = QStringLiteral("pages");
    auto item = [](QString id, double kb) {
        ToolPresets::Item it;
        it.id = id;
        it.label = id;
        it.values.insert(QStringLiteral("kbPerPage"), JSONValue::number(kb));
        return it;
    };
    presets.items = {item(QStringLiteral("small"), 1), item(QStringLiteral("medium"), 2)};
    tool.presets = presets;
    return tool;
}

// The places a runner waits, reports and downloads through, for a test: no pauses, the
// program always in front, downloads into `folder`.
inline void quietPlaces(Runner::Places& places, const QString& folder)
{
    places.pause = [](std::chrono::nanoseconds) -> QCoro::Task<void> { co_return; };
    places.now = [] { return std::chrono::steady_clock::now(); };
    places.appActive = [] { return true; };
    places.showFinishedCount = [](int) {};
    places.downloadsFolder = [folder] { return folder; };
}

} // namespace parvel::test
