#pragma once

#include "pdf/PageWorkStop.h"

#include <QFuture>
#include <QString>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace parvel {

class PageTextEngine;

// One engine command: its name and its positional arguments (a JSON array of numbers, strings
// and nulls).
struct EngineCall {
    QString command;
    nlohmann::json args = nlohmann::json::array();
};

// What one command answered: its text, or the engine's error text.
struct EngineAnswer {
    std::optional<QString> value;
    std::optional<QString> error;
};

struct EngineReply {
    // The unit expected a document that a later "open" had already replaced; nothing ran.
    bool stale = false;
    quint64 generation = 0; // the engine's generation after the unit
    std::vector<EngineAnswer> answers; // one per call that ran; a failed call ends the unit
};

// The engine's one worker thread. Units of work run one after another in the order they were
// submitted (an "open" and the command that needs it are one unit, so no other caller's
// "open" can come between them).
class EngineWorker {
public:
    EngineWorker();
    ~EngineWorker();
    EngineWorker(const EngineWorker&) = delete;
    EngineWorker& operator=(const EngineWorker&) = delete;

    // With `expectedGeneration`, the unit runs only if the engine is still at that generation
    // (no "open" ran since the one the caller relies on). The pages the unit draws or reads are
    // under `pageWork`: once it is stopped they fail at once, as pages past their time.
    QFuture<EngineReply> submit(std::vector<EngineCall> calls,
                                std::optional<quint64> expectedGeneration = std::nullopt,
                                pdf::PageWorkStop pageWork = {});

private:
    struct Job;
    void loop();

    std::unique_ptr<PageTextEngine> m_engine;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<Job>> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace parvel
