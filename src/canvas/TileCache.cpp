#include "canvas/TileCache.h"

#include "canvas/TileMemory.h"
#include "platform/Failure.h"

#include <QThread>

#include <algorithm>

namespace parvel {

size_t qHash(const TileKey& k, size_t seed)
{
    return qHashMulti(seed, k.page, k.generation, k.layer, k.look, k.scaleKey, k.column, k.row);
}

TileCache::TileCache(QObject* parent, int workers) : QObject(parent)
{
    // Leave a core for the GUI thread and one for everything else the program does.
    m_pool.setMaxThreadCount(workers > 0 ? workers
                                         : std::clamp(QThread::idealThreadCount() - 1, 1, 6));
    TileMemory::shared().add(this);
}

TileCache::~TileCache()
{
    m_queue.clear();
    m_stop.stop();
    // Workers post their results to this object; wait so none refers to it after it is gone.
    m_pool.waitForDone();
    TileMemory::shared().remove(this);
}

quint64 TileCache::layerKey(int page, int layer, int look, quint32 generation)
{
    return (quint64(quint32(page)) << 32) ^ (quint64(generation) << 8) ^ quint64(layer << 4) ^
           quint64(look);
}

void TileCache::setBudget(qint64 bytes)
{
    m_budget = bytes;
    trim();
}

const QImage* TileCache::find(const TileKey& key)
{
    auto it = m_tiles.find(key);
    if (it == m_tiles.end() && m_inbox->any) {
        takeDrawn(false);
        it = m_tiles.find(key);
    }
    if (it == m_tiles.end())
        return nullptr;
    m_lru.splice(m_lru.begin(), m_lru, it->lru);
    it->used = TileMemory::shared().tick();
    return &it->image;
}

QList<int> TileCache::cachedScales(int page, quint32 generation, int layer, int look) const
{
    const auto it = m_scales.constFind(layerKey(page, layer, look, generation));
    return it == m_scales.cend() ? QList<int>() : it->keys();
}

void TileCache::request(QList<TileJob> jobs)
{
    m_queue = std::move(jobs);
    pump();
}

bool TileCache::isWarming(const TileKey& key) const
{
    const auto scales = m_scales.constFind(layerKey(key.page, key.layer, key.look, key.generation));
    if (scales != m_scales.cend() && scales->value(key.scaleKey) > 0)
        return false;
    return std::any_of(m_inFlight.cbegin(), m_inFlight.cend(), [&key](const TileKey& other) {
        return other.page == key.page && other.generation == key.generation &&
               other.layer == key.layer && other.look == key.look && other.scaleKey == key.scaleKey;
    });
}

void TileCache::pump()
{
    for (qsizetype i = 0; m_inFlight.size() < m_pool.maxThreadCount() && i < m_queue.size();) {
        const TileKey& next = m_queue.at(i).key;
        if (m_tiles.contains(next) || m_inFlight.contains(next)) {
            m_queue.removeAt(i);
            continue;
        }
        // The first tile of a page at a scale goes alone: it decodes the page's pictures and
        // loads its glyphs into MuPDF's caches, which the page's other tiles then find there
        // instead of each decoding the same scan at once.
        if (isWarming(next)) {
            ++i;
            continue;
        }
        TileJob job = m_queue.takeAt(i);
        const TileKey first = job.key;
        const bool opens = !m_scales.value(layerKey(first.page, first.layer, first.look, first.generation))
                                .contains(first.scaleKey);
        m_inFlight.insert(first);
        std::function<void()> task = renderTask(std::move(job), takeSpare(), opens);
        // When this tile opens its page at this scale, the page's other tiles waiting for it are
        // started by the worker as soon as it is done: a round through this thread first could
        // wait for a whole window's paint. The ones to be shown follow even beyond the workers
        // there are (they then wait for a worker, not for this thread): with one worker, as a
        // two-core machine has, the page would otherwise come a tile per round.
        QList<std::function<void()>> followers;
        for (qsizetype k = i; opens && k < m_queue.size();) {
            const TileKey& other = m_queue.at(k).key;
            const bool sameScale = other.page == first.page && other.generation == first.generation &&
                                   other.layer == first.layer && other.look == first.look &&
                                   other.scaleKey == first.scaleKey;
            const bool room = m_inFlight.size() < m_pool.maxThreadCount();
            if (!sameScale || (!room && m_queue.at(k).ahead) || m_tiles.contains(other) ||
                m_inFlight.contains(other)) {
                ++k;
                continue;
            }
            TileJob follower = m_queue.takeAt(k);
            m_inFlight.insert(follower.key);
            followers.append(renderTask(std::move(follower), takeSpare()));
        }
        if (followers.isEmpty()) {
            m_pool.start(std::move(task));
            continue;
        }
        m_pool.start([pool = &m_pool, task = std::move(task), followers = std::move(followers)] {
            task();
            for (const std::function<void()>& follower : followers)
                pool->start(follower);
        });
    }
}

QImage TileCache::takeSpare()
{
    // A tile evicted earlier lends its memory: fresh images cost page faults on every use.
    if (m_spare.isEmpty())
        return {};
    QImage spare = m_spare.takeLast();
    m_spareBytes -= spare.sizeInBytes();
    return spare;
}

std::function<void()> TileCache::renderTask(TileJob job, QImage spare, bool opensPage)
{
    return [this, job = std::move(job), epoch = m_epoch, spare = std::move(spare), opensPage,
            stop = m_stop, inbox = m_inbox]() mutable {
        const pdf::PageWorkScope scope(stop);
        QImage image;
        QString failure;
        try {
            if (opensPage)
                job.list.decodePictures(scaleOfKey(job.key.scaleKey));
            image = job.list.render(scaleOfKey(job.key.scaleKey), job.pixels, std::move(spare));
            applyPageLook(image, static_cast<PageLook>(job.key.look));
        } catch (const Failure& e) {
            // A page MuPDF can't draw is not retried on every paint; the view says why.
            failure = e.message();
            const bool opaque = job.list.layer() == pdf::DisplayList::Layer::Contents;
            image = QImage(job.pixels.size(),
                           opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
            image.fill(opaque ? Qt::white : Qt::transparent);
        }
        // Into the inbox, where a paint can find it at once; the news follows through this
        // object's thread.
        {
            const QMutexLocker lock(&inbox->mutex);
            inbox->drawn.append(Drawn{job.key, std::move(image), epoch, failure, job.ahead});
            inbox->any = true;
        }
        QMetaObject::invokeMethod(this, [this] { takeDrawn(true); }, Qt::QueuedConnection);
    };
}

void TileCache::takeDrawn(bool announce)
{
    QList<Drawn> drawn;
    if (m_inbox->any) {
        const QMutexLocker lock(&m_inbox->mutex);
        drawn = std::exchange(m_inbox->drawn, {});
        m_inbox->any = false;
    }
    QList<int> pages = announce ? std::exchange(m_unannounced, {}) : QList<int>();
    for (const Drawn& tile : std::as_const(drawn)) {
        // A result from before clear(), or for a page dropped meanwhile, is stale.
        if (tile.epoch != m_epoch || !m_inFlight.remove(tile.key))
            continue;
        if (!tile.failure.isEmpty())
            m_failures.insert(tile.key.page, tile.failure);
        insert(tile.key, tile.image, tile.ahead);
        (announce ? pages : m_unannounced).append(tile.key.page);
    }
    if (!announce)
        return;
    // The queue is worked on before the news goes out: it may hold jobs for tiles drawn since
    // they were asked for, which only a pump takes out. Announced before, the last tile would
    // find the cache still busy, and nobody would hear that all is done.
    pump();
    for (const int page : std::as_const(pages))
        emit tileReady(page);
}

void TileCache::insert(const TileKey& key, const QImage& image, bool ahead)
{
    // Otherwise tiles drawn ahead could push out the shown ones that were drawn just before them
    // and not painted yet; drawn again, those would push out the ones ahead, and so on.
    if (ahead) {
        m_lru.push_back(key);
        m_tiles.insert(key, Entry{image, std::prev(m_lru.end()), 0});
    } else {
        m_lru.push_front(key);
        m_tiles.insert(key, Entry{image, m_lru.begin(), TileMemory::shared().tick()});
    }
    m_bytes += image.sizeInBytes();
    ++m_scales[layerKey(key.page, key.layer, key.look, key.generation)][key.scaleKey];
    trim();
}

QHash<TileKey, TileCache::Entry>::iterator TileCache::remove(QHash<TileKey, Entry>::iterator it,
                                                             bool keepSpare)
{
    const TileKey key = it.key();
    m_bytes -= it->image.sizeInBytes();
    if (keepSpare && m_spare.size() < MaxSpare && it->image.width() == TileSize &&
        it->image.height() == TileSize) {
        m_spareBytes += it->image.sizeInBytes();
        m_spare.append(std::move(it->image));
    }
    m_lru.erase(it->lru);
    const auto next = m_tiles.erase(it);
    const quint64 lk = layerKey(key.page, key.layer, key.look, key.generation);
    auto scales = m_scales.find(lk);
    if (scales != m_scales.end() && --(*scales)[key.scaleKey] <= 0) {
        scales->remove(key.scaleKey);
        if (scales->isEmpty())
            m_scales.erase(scales);
    }
    return next;
}

std::optional<quint64> TileCache::oldestUse() const
{
    if (m_lru.empty())
        return std::nullopt;
    return m_tiles.constFind(m_lru.back())->used;
}

void TileCache::evictOldest()
{
    if (!m_lru.empty())
        remove(m_tiles.find(m_lru.back()), false);
}

qint64 TileCache::dropSpare()
{
    const qint64 freed = m_spareBytes;
    m_spare.clear();
    m_spareBytes = 0;
    return freed;
}

void TileCache::trim()
{
    if (m_budget > 0) {
        // Memory kept for reuse goes before any tile does.
        while (bytes() > m_budget && !m_spare.isEmpty())
            m_spareBytes -= m_spare.takeLast().sizeInBytes();
        while (bytes() > m_budget && !m_lru.empty())
            remove(m_tiles.find(m_lru.back()), false);
    }
    TileMemory::shared().trim();
}

void TileCache::dropPage(int page)
{
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        it = it.key().page == page ? remove(it, true) : std::next(it);
    }
    m_queue.removeIf([page](const TileJob& j) { return j.key.page == page; });
    m_failures.remove(page);
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();)
        it = it->page == page ? m_inFlight.erase(it) : std::next(it);
}

void TileCache::clear()
{
    ++m_epoch;
    m_tiles.clear();
    m_lru.clear();
    dropSpare();
    m_scales.clear();
    m_bytes = 0;
    m_queue.clear();
    m_inFlight.clear();
    m_failures.clear();
}

} // namespace parvel
