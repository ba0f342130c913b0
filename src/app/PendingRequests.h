#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace parvel {

class Settings;

// Requests that wait for a document window: the compress entry's tool ("pendingTool") and the
// run entry's action ("pendingAction"). Each is tied to the file it came with
// ("pendingToolFile", "pendingActionFile") and to the time it was made ("pendingToolTime",
// "pendingActionTime", milliseconds since the epoch): only that file's window carries it out,
// only within maxAgeMs, and it is dropped when that file fails to open or its window closes, so
// it can never surface later in some unrelated document.
class PendingRequests {
public:
    static constexpr qint64 maxAgeMs = 60'000;

    explicit PendingRequests(Settings& settings);

    void setTool(const QString& slug, const QString& file);
    void setAction(const QString& action, const QString& file);

    struct Taken {
        std::optional<QString> action; // carry out 0.7 s later
        std::optional<QString> tool;   // open 0.6 s after that
    };
    // What the window of `file` should do, removing it from the store. An empty action is left
    // in place and ignored; requests older than maxAgeMs are removed and ignored.
    Taken take(const QString& file);

    // The file's window closed or the file did not open: its requests go.
    void drop(const QString& file);

    // Replaces the clock (tests).
    void setClock(std::function<qint64()> now) { m_now = std::move(now); }

private:
    bool fresh(const QString& timeKey) const;

    Settings& m_settings;
    std::function<qint64()> m_now;
};

} // namespace parvel
