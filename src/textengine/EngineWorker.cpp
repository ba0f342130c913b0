/*
 * Runs engine commands on a single thread fed by a queue. submit() wraps the calls in a Job,
 * queues it and returns its future at once; loop() takes jobs from the front and fulfils their
 * promises. The mutex guards the queue and the stop flag, not the engine, which only the loop uses
 * once the thread runs. Destruction first works off what is still queued, so it can block for that
 * long.
 */
#include "textengine/EngineWorker.h"

#include "textengine/PageTextEngine.h"

#include <QPromise>

namespace parvel {

struct EngineWorker::Job {
    std::vector<EngineCall> calls;
    std::optional<quint64> expectedGeneration;
    pdf::PageWorkStop pageWork;
    QPromise<EngineReply> promise;
};

EngineWorker::EngineWorker() : m_engine(std::make_unique<PageTextEngine>())
{
    m_thread = std::thread([this] { loop(); });
}

EngineWorker::~EngineWorker()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock: otherwise the loop could test its condition, miss the change and go
        // to sleep after the wake-up had passed.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

QFuture<EngineReply> EngineWorker::submit(std::vector<EngineCall> calls,
                                          std::optional<quint64> expectedGeneration,
                                          pdf::PageWorkStop pageWork)
{
    auto job = std::make_unique<Job>();
    job->calls = std::move(calls);
    job->expectedGeneration = expectedGeneration;
    job->pageWork = std::move(pageWork);
    // Taken before the job is queued, because from then on the worker owns it and may finish and
    // free it at any moment.
    QFuture<EngineReply> future = job->promise.future();
    job->promise.start();
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
    return future;
}

void EngineWorker::loop()
{
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return; // stopping, and every submitted unit has run
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        EngineReply reply;
        // Compared when the unit's turn comes, not in submit(), since units queued ahead may still
        // open another document. A unit that expects 4 and finds 5 answers stale.
        if (job->expectedGeneration && *job->expectedGeneration != m_engine->generation()) {
            reply.stale = true;
        } else {
            const pdf::PageWorkScope scope(job->pageWork);
            for (const EngineCall& call : job->calls) {
                EngineAnswer answer;
                try {
                    answer.value = m_engine->run(call.command, call.args);
                } catch (const Failure& e) {
                    answer.error = e.message();
                } catch (const std::exception& e) {
                    answer.error = QString::fromUtf8(e.what());
                }
                const bool failed = answer.error.has_value();
                reply.answers.push_back(std::move(answer));
                // Later calls may rely on the failed one. If the second of three fails, the reply
                // holds two answers, the last with the error.
                if (failed)
                    break;
            }
        }
        reply.generation = m_engine->generation();
        job->promise.addResult(std::move(reply));
        job->promise.finish();
    }
}

} // namespace parvel
