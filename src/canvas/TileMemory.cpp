#include "canvas/TileMemory.h"

#include "canvas/TileCache.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace parvel {

TileMemory& TileMemory::shared()
{
    static TileMemory memory;
    return memory;
}

qint64 TileMemory::budgetFor(qint64 availableBytes)
{
    return std::clamp(availableBytes / 4, MinBudget, MaxBudget);
}

std::optional<qint64> TileMemory::availableMemory()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return std::nullopt;
    // /proc files report no size, so read them whole rather than up to a known end.
    for (const QByteArray& line : meminfo.readAll().split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        bool ok = false;
        const qint64 kib = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
        if (ok)
            return kib * 1024;
    }
    return std::nullopt;
}

qint64 TileMemory::budget()
{
    if (m_fixed > 0)
        return m_fixed;
    // Reading /proc on every tile would cost more than the tile; a look every two seconds follows
    // the system closely enough.
    if (!m_lastLook.isValid() || m_lastLook.elapsed() > 2000) {
        m_lastLook.start();
        if (const auto available = availableMemory())
            m_followed = budgetFor(*available + bytes());
    }
    return m_followed;
}

void TileMemory::setBudget(qint64 bytes)
{
    m_fixed = std::max<qint64>(bytes, 0);
    trim();
}

qint64 TileMemory::bytes() const
{
    qint64 total = 0;
    for (const TileCache* cache : m_caches)
        total += cache->bytes();
    return total;
}

void TileMemory::add(TileCache* cache)
{
    m_caches.push_back(cache);
}

void TileMemory::remove(TileCache* cache)
{
    std::erase(m_caches, cache);
}

void TileMemory::trim()
{
    const qint64 limit = budget();
    // Memory kept for reuse goes before any tile does.
    for (TileCache* cache : m_caches) {
        if (bytes() <= limit)
            return;
        cache->dropSpare();
    }
    while (bytes() > limit) {
        TileCache* oldest = nullptr;
        quint64 oldestUse = std::numeric_limits<quint64>::max();
        for (TileCache* cache : m_caches) {
            if (const auto use = cache->oldestUse(); use && *use < oldestUse) {
                oldest = cache;
                oldestUse = *use;
            }
        }
        if (!oldest)
            break; // no tile is left anywhere
        oldest->evictOldest();
    }
}

} // namespace parvel
