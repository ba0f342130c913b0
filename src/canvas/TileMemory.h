#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace parvel {

class TileCache;

// The memory every page view's tiles share. Each window used to keep 256 MiB of tiles of its own,
// so ten open documents could hold gigabytes; now the program as a whole keeps one budget, and
// when it is over, the tile used longest ago goes, whichever view it belongs to. The budget
// shrinks when the system is short of memory.
class TileMemory {
public:
    static constexpr qint64 MaxBudget = 256LL * 1024 * 1024;
    static constexpr qint64 MinBudget = 32LL * 1024 * 1024;

    static TileMemory& shared();

    // A quarter of the memory still available, between MinBudget and MaxBudget.
    static qint64 budgetFor(qint64 availableBytes);
    // MemAvailable from /proc/meminfo, if it can be read.
    static std::optional<qint64> availableMemory();

    qint64 budget();
    // Fixes the budget (tests, benchmarks); 0 goes back to following the system's memory.
    void setBudget(qint64 bytes);
    qint64 bytes() const;

    void add(TileCache* cache);
    void remove(TileCache* cache);
    // Called after a cache grew: evicts the least recently used tiles of all caches until the
    // program is within its budget.
    void trim();
    // A program-wide clock, so that uses in different caches can be compared.
    quint64 tick() { return ++m_clock; }

private:
    TileMemory() = default;

    std::vector<TileCache*> m_caches;
    qint64 m_fixed = 0;
    qint64 m_followed = MaxBudget;
    QElapsedTimer m_lastLook;
    quint64 m_clock = 0;
};

} // namespace parvel
