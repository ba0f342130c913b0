/*
 * Renders page thumbnails on a small thread pool and keeps the images within a byte budget. A
 * request returns at once with the image held for that page, even an outdated one, and queues a
 * job if its key doesn't match. The worker renders and posts the result back to the cache's own
 * thread, where finished() stores it, evicts old images, starts the next jobs and emits
 * rendered(). The entries, looks and queue are therefore touched on that one thread and need no
 * lock. Calling beginFrame() before a frame's requests drops waiting jobs and protects the images
 * that frame uses.
 */
#include "sidebar/ThumbCache.h"

#include "sidebar/Thumbnails.h"

#include "document/DocState.h"
#include "pdf/DisplayList.h"
#include "pdf/Error.h"

#include <QPainter>

#include <cmath>

#include <sys/resource.h>
#include <unistd.h>

namespace parvel {

// Handles belong to one revision: after an edit, index n may name another page, so all are dropped
// before the lookup.
pdf::Page PageHandles::page(DocState& state, int n)
{
    if (state.revision() != m_revision) {
        m_pages.clear();
        m_revision = state.revision();
    }
    if (n < 0 || n >= state.pageCount())
        return {};
    auto it = m_pages.find(n);
    if (it == m_pages.end()) {
        // A page that fails to open is stored as a null page, so it isn't tried again until the
        // revision changes.
        pdf::Page page;
        try {
            page = state.pdf().page(n);
        } catch (const pdf::Error&) {
        }
        it = m_pages.insert(n, page);
    }
    return *it;
}

namespace {
// Limits both the pool's threads and the jobs handed to it. The rest wait in m_queue, where they
// can still be dropped or replaced.
constexpr int maxRendering = 2;

// Thumbnails are background work: their threads take a smaller share of the processor than the
// window's, so that painting and scrolling go first on a busy machine.
void lowerThisThread()
{
    // The thread_local static runs this once per pool thread. On Linux the nice value belongs to
    // the thread, so passing its thread id leaves the window's thread as it was.
    static thread_local const bool lowered = [] {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        return true;
    }();
    (void)lowered;
}

// The caches that exist, and whether they are held. Used on the main thread only.
bool renderingHeld = false;
QList<ThumbCache*>& liveCaches()
{
    static QList<ThumbCache*> caches;
    return caches;
}
} // namespace

ThumbCache::ThumbCache(QObject* parent) : QObject(parent)
{
    m_pool.setMaxThreadCount(maxRendering);
    liveCaches().append(this);
}

ThumbCache::~ThumbCache()
{
    liveCaches().removeOne(this);
    m_queue.clear();
    // A hostile page being rendered doesn't hold the closing up.
    m_stop.stop();
    // Jobs call back into this object: none may outlive it.
    m_pool.waitForDone();
}

QString ThumbCache::renderKey(int revision, double width, int rotation)
{
    // Widths fall into bands of 60, so dragging the size slider doesn't render anew at each step.
    // Widths from 120 up to just under 180 share band 2: revision 4 at width 170, turned by 90,
    // gives "4-2-90".
    return QStringLiteral("%1-%2-%3").arg(revision).arg(int(width / 60.0)).arg(rotation);
}

double ThumbCache::aspectRatio(const pdf::Page& page)
{
    if (!page)
        return 0.75;
    try {
        QSizeF box = page.cropBox().size();
        // An empty box would make the division below meaningless, so it gets the same ratio as a
        // page that can't be read.
        if (box.height() <= 0 || box.width() <= 0)
            return 0.75;
        // As the page is shown: a portrait page turned a quarter is landscape.
        if (page.rotation() % 180 != 0)
            box.transpose();
        return box.width() / box.height();
    } catch (const pdf::Error&) {
        return 0.75;
    }
}

void ThumbCache::beginFrame()
{
    // Jobs waiting for the previous frame may be for cells that have scrolled away; the new frame
    // asks again for what it needs. Jobs already running are left to finish.
    m_queue.clear();
    // Images used from here on get a higher clock value than this, which is how evict() recognises
    // them.
    m_frameStart = ++m_clock;
}

bool ThumbCache::isCurrent(int index, int revision, double width, int rotation) const
{
    const auto it = m_entries.constFind(index);
    return it != m_entries.constEnd() && it->key == renderKey(revision, width, rotation);
}

QImage ThumbCache::image(int index, const pdf::Page& page, int revision, double width)
{
    int rotation = 0;
    if (page) {
        try {
            rotation = page.rotation();
        } catch (const pdf::Error&) {
        }
    }
    return imageAt(index, page, revision, rotation, width);
}

std::optional<ThumbLook> ThumbCache::look(int index, int revision)
{
    // Looks hold page handles, rotations and ratios, none of which can be relied on after an edit.
    if (revision != m_lookRevision) {
        m_looks.clear();
        m_lookRevision = revision;
    }
    const auto it = m_looks.constFind(index);
    if (it == m_looks.constEnd())
        return std::nullopt;
    return *it;
}

double ThumbCache::ratio(int index, int revision)
{
    const std::optional<ThumbLook> known = look(index, revision);
    // Until the page has been read, the ratio of the last page that was read stands in.
    return known ? known->ratio : m_lastRatio;
}

QImage ThumbCache::image(int index, const pdf::Document& document, int revision, double width)
{
    // Once the page's look is known, the full key can be formed. A look kept for a page that
    // failed to open has a null page, so imageAt() doesn't queue it again.
    if (const std::optional<ThumbLook> known = look(index, revision))
        return imageAt(index, known->page, revision, known->rotation, width);
    QImage image;
    auto it = m_entries.find(index);
    if (it != m_entries.end()) {
        it->used = ++m_clock;
        image = it->image;
    }
    // The rotation is found with the page; until then the key names the revision and the band.
    const QString key = QStringLiteral("%1-%2-").arg(revision).arg(int(width / 60.0));
    if (document && m_inFlight.value(index) != key)
        queue(Job{index, key, {}, width, document, revision});
    return image;
}

QImage ThumbCache::imageAt(int index, const pdf::Page& page, int revision, int rotation,
                           double width)
{
    const QString key = renderKey(revision, width, rotation);
    QImage image;
    auto it = m_entries.find(index);
    if (it != m_entries.end()) {
        it->used = ++m_clock;
        image = it->image;
        // An image with another key is still returned below, so the cell shows the old picture
        // until the new one is ready.
        if (it->key == key)
            return image;
    }
    if (page && m_inFlight.value(index) != key)
        queue(Job{index, key, page, width, {}, revision});
    return image;
}

void ThumbCache::queue(Job job)
{
    const int index = job.index;
    // One waiting job per page is enough: a newer request replaces the older one and goes to the
    // end of the queue.
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [index](const Job& queued) { return queued.index == index; }),
                  m_queue.end());
    m_queue.append(std::move(job));
    startJobs();
}

void ThumbCache::holdRenders()
{
    renderingHeld = true;
}

void ThumbCache::releaseRenders()
{
    renderingHeld = false;
    // The hold applies to all caches at once, so each must be started again here; nothing else
    // would wake their queues.
    for (ThumbCache* cache : std::as_const(liveCaches()))
        cache->startJobs();
}

void ThumbCache::startJobs()
{
    if (renderingHeld)
        return;
    while (!m_queue.isEmpty() && m_inFlight.size() < maxRendering) {
        Job job = m_queue.takeFirst();
        m_inFlight.insert(job.index, job.key);
        m_pool.start([this, job, stop = m_stop] {
            const pdf::PageWorkScope scope(stop);
            lowerThisThread();
            std::optional<ThumbLook> found;
            QString key = job.key;
            pdf::Page page = job.page;
            // Jobs queued from a document carry no page. Opening it and reading its look happen
            // here, so the window's thread doesn't wait for them.
            if (!page) {
                ThumbLook look;
                try {
                    look.page = job.document.page(job.index);
                    look.ratio = aspectRatio(look.page);
                    look.rotation = look.page.rotation();
                    look.marks = Thumbnails::marksCount(look.page);
                } catch (const pdf::Error&) {
                    // A failure part way through throws away what was read, so the look is either
                    // complete or empty.
                    look = ThumbLook{};
                }
                page = look.page;
                key = renderKey(job.revision, job.width, look.rotation);
                found = look;
            }
            const QImage image = renderThumb(page, job.width);
            QMetaObject::invokeMethod(
                this, [this, job, key, image, found] { finished(job, key, image, found); },
                Qt::QueuedConnection);
        });
    }
}

void ThumbCache::finished(const Job& job, const QString& key, const QImage& image,
                          const std::optional<ThumbLook>& look)
{
    const int index = job.index;
    // A later job for the same page may have replaced this record; then it has to stay, or that
    // job could be queued twice.
    if (m_inFlight.value(index) == job.key)
        m_inFlight.remove(index);
    // A look read at an older revision is discarded. An image from one is still stored, but its
    // key names that revision, so the next request replaces it.
    if (look && job.revision == m_lookRevision) {
        m_looks.insert(index, *look);
        if (look->page)
            m_lastRatio = look->ratio;
    }
    ++m_renders;
    if (!image.isNull()) {
        Entry& entry = m_entries[index];
        // The old image's bytes come off before it is replaced. For a page seen first, the new
        // entry holds a null image, which counts 0.
        m_bytes -= entry.image.sizeInBytes();
        entry.key = key;
        entry.image = image;
        entry.used = ++m_clock;
        m_bytes += image.sizeInBytes();
        evict();
    }
    startJobs();
    emit rendered(index);
}

void ThumbCache::evict()
{
    while (m_bytes > m_budget && !m_entries.isEmpty()) {
        // The least recently used entry is found by a full scan. If even that one belongs to the
        // current frame, so do all the others, and the loop can stop.
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->used < oldest->used)
                oldest = it;
        // What the current frame shows stays, even over budget.
        if (oldest->used >= m_frameStart)
            return;
        m_bytes -= oldest->image.sizeInBytes();
        m_entries.erase(oldest);
    }
}

QImage renderThumb(const pdf::Page& page, double width)
{
    if (!page || width <= 0)
        return {};
    try {
        const double ratio = ThumbCache::aspectRatio(page);
        QSizeF shown = page.cropBox().size();
        if (page.rotation() % 180 != 0)
            shown.transpose();
        if (shown.width() <= 0 || shown.height() <= 0)
            return {};
        // Twice the width asked for is rendered, to stay sharp on dense screens. A page of 600 by
        // 800 at width 150 has ratio 0.75, so the frame is 300 by 400 and the scale 0.5.
        const QSizeF frame(2 * width, 2 * width / ratio);
        const double scale =
            std::min(frame.width() / shown.width(), frame.height() / shown.height());
        // Rounding up keeps the last partial row and column, and at least one pixel remains for a
        // very narrow page.
        const QRect pixels(0, 0, std::max(1, int(std::ceil(shown.width() * scale))),
                           std::max(1, int(std::ceil(shown.height() * scale))));
        const auto contents = pdf::DisplayList::record(page, pdf::DisplayList::Layer::Contents);
        // Annotations are recorded separately and painted second, so they lie over the contents.
        const auto marks = pdf::DisplayList::record(page, pdf::DisplayList::Layer::Annotations);
        QImage image = contents.render(scale, pixels);
        if (!marks.isEmpty()) {
            QPainter painter(&image);
            painter.drawImage(0, 0, marks.render(scale, pixels));
        }
        return image;
    } catch (const pdf::Error&) {
        return {};
    }
}

} // namespace parvel
