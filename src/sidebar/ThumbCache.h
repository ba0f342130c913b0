#pragma once

#include "pdf/Document.h"
#include "pdf/Page.h"
#include "pdf/PageWorkStop.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <optional>

namespace parvel {

class DocState;

// The page handles of a document at its current revision, kept between paints so that a cell
// doesn't look its page up again; all are forgotten when the revision changes.
class PageHandles {
public:
    // A null page for an index past the end, or a page that can't be read.
    pdf::Page page(DocState& state, int n);

private:
    QHash<int, pdf::Page> m_pages;
    int m_revision = -1;
};

// What a thumbnail's frame needs to know of its page, found once per revision.
struct ThumbLook {
    pdf::Page page; // null past the end, or for a page that can't be read
    double ratio = 0.75;
    int rotation = 0;
    int marks = 0; // what Thumbnails::marksCount counts
};

// The page images of one document's thumbnails. A thumbnail is rendered on a worker thread from
// the page's display lists, at twice its width, and again only when its render key changes:
// the revision, the width band of 60 points or the page's rotation. Until then the previous
// image of that index is answered. The images stay within a memory budget, the least recently
// shown going first. Lives on the GUI thread.
class ThumbCache : public QObject {
    Q_OBJECT
public:
    explicit ThumbCache(QObject* parent = nullptr);
    ~ThumbCache() override;

    // "revision-band-rotation", e.g. "12-2-90" for revision 12, width 150, rotated 90 degrees.
    static QString renderKey(int revision, double width, int rotation);
    // The crop box's width over its height as the page is shown, its rotation included; 0.75 for
    // no page or a box without height.
    static double aspectRatio(const pdf::Page& page);

    void setBudget(qint64 bytes) { m_budget = bytes; }
    qint64 budget() const { return m_budget; }
    qint64 bytes() const { return m_bytes; }

    // Starts a new frame of requests: renders asked for before and not started yet are dropped,
    // so that scrolling past pages queues nothing for them.
    void beginFrame();
    // The image of page `index` (null while none was ever rendered); queues a render when the
    // image's key is not the current one.
    QImage image(int index, const pdf::Page& page, int revision, double width);
    // As above for page `index` of `document`, without taking the document's lock on this
    // thread: a page whose look isn't known yet is looked up on a worker along with its render,
    // so that a painter never waits for a worker that holds the document.
    QImage image(int index, const pdf::Document& document, int revision, double width);
    // The look of page `index` at `revision`, once a worker has found it. Takes no lock.
    std::optional<ThumbLook> look(int index, int revision);
    // The aspect ratio of page `index`'s frame: its look's, or until that is found the last one
    // found (pages of a document are mostly alike). Takes no lock.
    double ratio(int index, int revision);
    // Whether the image of `index` is at the current key.
    bool isCurrent(int index, int revision, double width, int rotation) const;
    bool isIdle() const { return m_queue.isEmpty() && m_inFlight.isEmpty(); }

    // While held, no cache starts a render; what is asked for waits in its queue. The program
    // holds them while a document given at launch is on its way to its first page, which wants
    // the document first; releasing starts what waits.
    static void holdRenders();
    static void releaseRenders();
    int renderCount() const { return m_renders; }
    // The switch that stops the thumbnails' page work when they go; other reads the sidebar
    // starts ("Copy Page Text") run under it too.
    const pdf::PageWorkStop& stop() const { return m_stop; }

signals:
    void rendered(int index);

private:
    struct Entry {
        QString key;
        QImage image;
        quint64 used = 0;
    };
    struct Job {
        int index = 0;
        QString key; // without a rotation while the page's look is still to be found
        pdf::Page page;
        double width = 0;
        pdf::Document document; // where to find the page when `page` is null
        int revision = 0;
    };
    QImage imageAt(int index, const pdf::Page& page, int revision, int rotation, double width);
    void queue(Job job);
    void startJobs();
    void finished(const Job& job, const QString& key, const QImage& image,
                  const std::optional<ThumbLook>& look);
    void evict();

    QThreadPool m_pool;
    pdf::PageWorkStop m_stop; // stops the renders under way when the cache goes
    QHash<int, Entry> m_entries;
    QList<Job> m_queue;
    QHash<int, QString> m_inFlight;
    QHash<int, ThumbLook> m_looks;
    int m_lookRevision = -1;
    double m_lastRatio = 0.75;
    quint64 m_clock = 0;
    quint64 m_frameStart = 0;
    qint64 m_bytes = 0;
    qint64 m_budget = 48ll << 20;
    int m_renders = 0;
};

// Renders the image of a thumbnail `width` points wide: the page as shown (turned by its
// rotation) fitted into a frame of twice the width and the unturned aspect ratio. Any thread.
QImage renderThumb(const pdf::Page& page, double width);

} // namespace parvel
