#pragma once

#include "canvas/PageLook.h"
#include "pdf/DisplayList.h"
#include "pdf/PageWorkStop.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace parvel {

// One rendered tile: a square of pixels of one page layer at one pixel scale (view scale times
// device pixel ratio).
struct TileKey {
    int page = 0;
    quint32 generation = 0; // bumped whenever the page's drawing changes
    int layer = 0;          // pdf::DisplayList::Layer
    int look = 0;           // PageLook
    int scaleKey = 0;       // the pixel scale in 1/4096 steps
    int column = 0;
    int row = 0;

    bool operator==(const TileKey&) const = default;
};
size_t qHash(const TileKey& key, size_t seed = 0);

inline int scaleKeyOf(double pixelScale)
{
    return static_cast<int>(pixelScale * 4096.0 + 0.5);
}
inline double scaleOfKey(int key)
{
    return key / 4096.0;
}

struct TileJob {
    TileKey key;
    pdf::DisplayList list;
    QRect pixels; // in the recording's device space scaled by the pixel scale
    // Drawn before anyone looks at it (the screens around the visible one). Such a tile enters
    // the cache as its least recently used one: when memory is short it goes first, never
    // a tile that is shown; once shown, it counts as used like any other.
    bool ahead = false;
};

// Renders tiles on worker threads (each with its own MuPDF context) and keeps them in a
// least-recently-used cache. The tiles of all caches share the program's TileMemory budget; a
// cache may also have a tighter budget of its own. Lives on the GUI thread.
class TileCache : public QObject {
    Q_OBJECT
public:
    static constexpr int TileSize = 512;
    // `workers`: how many tiles are drawn at once; by default one less than the processor's
    // cores, from one to six.
    explicit TileCache(QObject* parent = nullptr, int workers = 0);
    ~TileCache() override;

    // This cache's own limit, under the shared one (0: only the shared one).
    void setBudget(qint64 bytes);
    qint64 budget() const { return m_budget; }
    qint64 bytes() const { return m_bytes + m_spareBytes; } // tiles and spare memory for reuse

    // For the shared budget: when this cache's least recently used tile was last used; evicting
    // it, freeing its memory; dropping the spare memory, answering the bytes freed.
    std::optional<quint64> oldestUse() const;
    void evictOldest();
    qint64 dropSpare();
    int tileCount() const { return static_cast<int>(m_tiles.size()); }

    // The tile, or null. Marks it as recently used. A tile drawn by now is found even while its
    // news still waits for this thread (a paint under way finds the tiles drawn meanwhile); it
    // is announced (tileReady) all the same.
    const QImage* find(const TileKey& key);
    // The pixel scales at which some tile of this page layer is cached.
    QList<int> cachedScales(int page, quint32 generation, int layer, int look) const;

    // Replaces the queue of tiles still to render, most wanted first. Tiles already rendering
    // finish; the rest of the old queue is dropped.
    void request(QList<TileJob> jobs);
    bool isIdle() const { return m_queue.isEmpty() && m_inFlight.isEmpty(); }
    // Blocks until the workers have drawn every tile handed to them (their results still to be
    // delivered on this object's thread), or `ms` passed; true when they have.
    bool waitForWorkers(int ms) { return m_pool.waitForDone(ms); }

    // Why a tile of `page` couldn't be drawn (the page too costly to draw, say); empty when
    // every tile came out.
    QString failure(int page) const { return m_failures.value(page); }

    // Forgets every tile of `page` (older generations) or of every page.
    void dropPage(int page);
    void clear();

signals:
    void tileReady(int page);

private:
    struct Entry {
        QImage image;
        std::list<TileKey>::iterator lru;
        quint64 used = 0; // TileMemory's clock
    };
    void pump();
    QImage takeSpare();
    // Draws `job` on a worker and hands the tile to finished() on this object's thread.
    // `opensPage`: the first tile of its page at its scale, which decodes the page's pictures for the
    // rest.
    std::function<void()> renderTask(TileJob job, QImage spare, bool opensPage = false);
    // Tiles drawn by the workers, as they hand them over.
    struct Drawn {
        TileKey key;
        QImage image;
        quint64 epoch = 0;
        QString failure;
        bool ahead = false;
    };
    struct Inbox {
        QMutex mutex;
        QList<Drawn> drawn;
        std::atomic<bool> any{false};
    };
    // Takes the tiles drawn so far into the cache. With `announce`, then works on the queue and
    // says which pages got tiles, those taken earlier without it included (by a paint, which
    // must not start tiles or cause paints).
    void takeDrawn(bool announce);
    void insert(const TileKey& key, const QImage& image, bool ahead = false);
    // With `keepSpare`, the tile's memory may be kept for a tile drawn next. Not when the tile goes
    // to free memory: kept, it would still count, and the next tile would go too.
    QHash<TileKey, Entry>::iterator remove(QHash<TileKey, Entry>::iterator it, bool keepSpare);
    void trim();
    static quint64 layerKey(int page, int layer, int look, quint32 generation);
    // True while another tile of the same page, layer and scale is being drawn and none is done.
    bool isWarming(const TileKey& key) const;

    QThreadPool m_pool;
    // Stops the tiles being drawn when the cache goes, so that it never waits for a hostile page.
    pdf::PageWorkStop m_stop;
    QHash<TileKey, Entry> m_tiles;
    std::list<TileKey> m_lru;                // front = most recently used
    QHash<quint64, QMap<int, int>> m_scales; // page layer → scale key → tile count
    qint64 m_budget = 0;
    qint64 m_bytes = 0;
    QList<TileJob> m_queue;
    QHash<int, QString> m_failures;
    QSet<TileKey> m_inFlight;
    static constexpr int MaxSpare = 8;
    QList<QImage> m_spare; // memory of evicted tiles, for the next renders
    qint64 m_spareBytes = 0;
    quint64 m_epoch = 0;   // bumped by clear(), so that results rendered before it are dropped
    std::shared_ptr<Inbox> m_inbox = std::make_shared<Inbox>();
    QList<int> m_unannounced; // pages whose tiles were taken without being announced
};

} // namespace parvel
