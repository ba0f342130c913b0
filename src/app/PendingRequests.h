#pragma once

#include <QString>

#include <optional>

namespace parvel {

class Settings;

// Requests that wait for a document window: the compress entry's tool ("pendingTool") and the
// run entry's action ("pendingAction"). Each is tied to the file it came with
// ("pendingToolFile", "pendingActionFile"): only that file's window carries it out, and it is
// dropped when that file fails to open or its window closes, so it can never surface later in
// some unrelated document.
class PendingRequests {
public:
    explicit PendingRequests(Settings& settings);

    void setTool(const QString& slug, const QString& file);
    void setAction(const QString& action, const QString& file);

    struct Taken {
        std::optional<QString> action; // carry out 0.7 s later
        std::optional<QString> tool;   // open 0.6 s later
    };
    // What the window of `file` should do, removing it from the store. A non-empty action wins
    // over a tool; an empty action is left in place and ignored.
    Taken take(const QString& file);

    // The file's window closed or the file did not open: its requests go.
    void drop(const QString& file);

private:
    Settings& m_settings;
};

} // namespace parvel
