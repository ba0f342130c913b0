#pragma once

// Keeps Qt's global thread pool from starting what is queued on it until release() (or the end
// of the scope): work a test wants still pending, a read started on a worker say, stays pending
// while the test looks at what happens meanwhile. Qt's painter fills large areas on that pool
// too: nothing may be painted while it is held (a shown widget waits for the event loop).

#include <QThreadPool>

#include <future>
#include <utility>

namespace parvel::test {

class HeldThreadPool {
public:
    HeldThreadPool() : m_threads(pool().maxThreadCount())
    {
        pool().setMaxThreadCount(1);
        pool().start([held = m_release.get_future().share()] { held.wait(); });
    }
    ~HeldThreadPool()
    {
        release();
        pool().setMaxThreadCount(m_threads);
    }
    HeldThreadPool(const HeldThreadPool&) = delete;
    HeldThreadPool& operator=(const HeldThreadPool&) = delete;

    void release()
    {
        if (!std::exchange(m_released, true))
            m_release.set_value();
    }

private:
    static QThreadPool& pool() { return *QThreadPool::globalInstance(); }

    int m_threads;
    std::promise<void> m_release;
    bool m_released = false;
};

} // namespace parvel::test
