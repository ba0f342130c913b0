#pragma once

// The window thread's longest step: an application whose notify() times every event the window
// thread dispatches from its outermost level (a paint, a mouse move, a timer, a queued call, a
// finished render's hand-over). A step over a frame (16 ms) is a stall a person sees. Besides its
// wall time each step's processor time is kept, which a busy machine doesn't inflate, and the
// worst step is named (event type and receiver) so that a stall can be traced to its code.

#include <QApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QString>
#include <QStringList>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace parvel::bench {

struct StallRecord {
    qint64 longestNs = 0;    // wall time of the longest step
    qint64 longestCpuNs = 0; // the most processor time one step used
    int steps = 0;
    int overFrame = 0; // steps longer than 16 ms
    QString worst;     // what the longest step was
    QStringList slow;  // the first steps over a frame, named, with their times
    std::vector<qint64> all;

    double longestMs() const { return longestNs / 1e6; }
    double longestCpuMs() const { return longestCpuNs / 1e6; }
    double p95Ms() const
    {
        if (all.empty())
            return 0;
        std::vector<qint64> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() * 95 / 100] / 1e6;
    }
    // The counters every stall benchmark reports; the goal is one frame.
    void report(benchmark::State& state) const
    {
        state.counters["longest_step_ms"] = longestMs();
        state.counters["longest_step_cpu_ms"] = longestCpuMs();
        state.counters["step_p95_ms"] = p95Ms();
        state.counters["steps_over_16ms"] = overFrame;
        state.counters["steps"] = steps;
        state.counters["ratio"] = longestMs() / 16.0;
        state.counters["goal"] = 1;
        std::fprintf(stderr, "  longest step: %s (%.1f ms, %.1f ms of processor)\n",
                     qPrintable(worst), longestMs(), longestCpuMs());
        for (const QString& step : slow)
            std::fprintf(stderr, "  over a frame: %s\n", qPrintable(step));
    }
};

class StallWatchApplication : public QApplication {
public:
    StallWatchApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    static StallWatchApplication* instance()
    {
        return static_cast<StallWatchApplication*>(QCoreApplication::instance());
    }

    // Starts recording afresh; steps are recorded only between start() and stop().
    void start()
    {
        m_record = StallRecord{};
        m_on = true;
    }
    StallRecord stop()
    {
        m_on = false;
        return m_record;
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!m_on || m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++m_depth;
        const qint64 wall0 = now(CLOCK_MONOTONIC), cpu0 = now(CLOCK_THREAD_CPUTIME_ID);
        const QEvent::Type type = event->type(); // the event may not outlive the call
        const QString name = receiver->metaObject()->className() +
                             (receiver->objectName().isEmpty()
                                  ? QString()
                                  : QStringLiteral(" \"%1\"").arg(receiver->objectName()));
        const bool done = QApplication::notify(receiver, event);
        const qint64 wall = now(CLOCK_MONOTONIC) - wall0, cpu = now(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        --m_depth;
        ++m_record.steps;
        m_record.all.push_back(wall);
        const auto describe = [&] {
            return QStringLiteral("%1 to %2")
                .arg(QString::fromLatin1(QMetaEnum::fromType<QEvent::Type>().valueToKey(type)),
                     name);
        };
        if (wall > 16000000) {
            ++m_record.overFrame;
            if (m_record.slow.size() < 10)
                m_record.slow << QStringLiteral("%1 (%2 ms, %3 ms of processor)")
                                     .arg(describe())
                                     .arg(wall / 1e6, 0, 'f', 1)
                                     .arg(cpu / 1e6, 0, 'f', 1);
        }
        m_record.longestCpuNs = std::max(m_record.longestCpuNs, cpu);
        if (wall > m_record.longestNs) {
            m_record.longestNs = wall;
            m_record.worst = describe();
        }
        return done;
    }

private:
    static qint64 now(clockid_t clock)
    {
        timespec t{};
        ::clock_gettime(clock, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    bool m_on = false;
    int m_depth = 0;
    StallRecord m_record;
};

} // namespace parvel::bench
