#include "pdf/SideReading.h"

#include "pdf/WindowedFile.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace parvel::pdf::detail {

// At most this many readings of one document decode pages at once, and this many are kept open
// when they are not in use. A hostile page holds its reading until its limits stop it, and a
// first page is read by many at once (the canvas, its thumbnail, the suggestions, the hint, the
// language): the other pages (the next thumbnails, the page scrolled to) take another reading
// meanwhile instead of waiting behind them. The threads that decode pages are far fewer than the
// most; the readings made for a crowd are let go again once it has passed.
constexpr size_t kMaxReaders = 32;
constexpr size_t kKeptReaders = 2;
// A thread finding every reading busy waits this long for one to come free before it opens
// another: an ordinary page frees its reading within a few milliseconds, and a reading already
// open has the document's cross-reference, fonts and pictures at hand, whereas opening another
// reads them all again (a first page's recordings and text each opening a reading of their own
// doubled the time to it). Only a page held longer than this, such as a hostile one, makes the
// crowd grow.
constexpr auto kPatience = std::chrono::milliseconds(100);

// The file (an open descriptor, or else bytes in memory) read once more. Null when it can't be.
pdf_document* openReading(int fd, const QByteArray& bytes, const QByteArray& password)
{
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_stream* stm = nullptr;
    pdf_document* d = nullptr;
    const int file = fd;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const size_t size = size_t(bytes.size());
    const char* pw = password.constData();
    if (file < 0 && bytes.isEmpty())
        return nullptr; // no copy could be made
    fz_var(buf);
    fz_var(stm);
    fz_var(d);
    fz_try(c)
    {
        if (file >= 0) {
            stm = openWindowedDescriptor(c, file);
        } else {
            buf = fz_new_buffer_from_shared_data(c, data, size);
            stm = fz_open_buffer(c, buf);
        }
        d = pdf_open_document_with_stream(c, stm);
        if (pdf_needs_password(c, d) && !pdf_authenticate_password(c, d, pw))
            fz_throw(c, FZ_ERROR_GENERIC, "password");
    }
    fz_always(c)
    {
        fz_drop_stream(c, stm);
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        pdf_drop_document(c, d);
        d = nullptr;
    }
    return d;
}

// The document opened once more; used by one thread at a time (busy, under its reading's
// mutex).
struct SideReader {
    pdf_document* doc = nullptr;
    bool busy = false;
    // A reading handed over (adoptReading) reads from a descriptor and bytes of its own.
    int fd = -1;
    QByteArray bytes;

    ~SideReader()
    {
        if (doc)
            pdf_drop_document(ctx(), doc);
        if (fd >= 0)
            ::close(fd); // after the document, which reads from it
    }
};

struct SideReading {
    // What to open, taken from the document; each reading is opened on first use, outside the
    // document's lock, so that the file's cross-reference isn't read again under it. A copy of
    // the document as edited comes as the file's bytes and an update to them, joined by the
    // first reading made (under `mutex`, not the document's lock).
    int fd = -1;
    QByteArray bytes;
    QByteArray update;
    QByteArray password;
    bool failed = false; // set under `mutex`: a reading couldn't be opened, nor will another
    // Set under `mutex` once one reading has opened. After that a failed open is the thread's
    // own (its page work stopped or past its memory): the pool goes on for the others.
    bool opened = false;
    // A copy of the document as edited (not its file), and the change count it stands for.
    bool edited = false;
    quint64 change = 0;
    // Writing the copy left MuPDF's changed flag set: an update to a file whose cross-reference
    // is a stream adds that stream's object to the document, which MuPDF counts as a change
    // until the document is saved whole. Every later copy would leave it set too.
    bool flagStuck = false;
    int objects = 0; // the document's, when the copy was made

    std::mutex mutex;
    std::condition_variable freed;
    std::vector<std::unique_ptr<SideReader>> readers;

    ~SideReading()
    {
        readers.clear();
        if (fd >= 0)
            ::close(fd);
    }

    // A reading no other thread uses, opened; null when none can be opened. Waits while every
    // reading is in use and no more may be made.
    SideReader* acquire()
    {
        SideReader* reader = nullptr;
        {
            const auto grow = std::chrono::steady_clock::now() + kPatience;
            std::unique_lock lock(mutex);
            for (;;) {
                if (failed)
                    return nullptr;
                for (const auto& r : readers) {
                    if (!r->busy) {
                        reader = r.get();
                        break;
                    }
                }
                const bool mayGrow = readers.size() < kMaxReaders;
                if (!reader && mayGrow &&
                    (readers.empty() || std::chrono::steady_clock::now() >= grow)) {
                    readers.push_back(std::make_unique<SideReader>());
                    reader = readers.back().get();
                }
                if (reader)
                    break;
                if (mayGrow)
                    freed.wait_until(lock, grow);
                else
                    freed.wait(lock);
            }
            reader->busy = true;
            if (!update.isEmpty())
                bytes += std::exchange(update, {});
        }
        if (reader->doc)
            return reader;
        reader->doc = open();
        if (reader->doc) {
            std::lock_guard lock(mutex);
            opened = true;
            return reader;
        }
        release(reader, true);
        return nullptr;
    }

    void release(SideReader* reader, bool failedToOpen = false)
    {
        std::unique_ptr<SideReader> spare;
        {
            std::lock_guard lock(mutex);
            reader->busy = false;
            failed = failed || (failedToOpen && !opened);
            const auto idle = std::count_if(readers.begin(), readers.end(),
                                            [](const auto& r) { return !r->busy; });
            if (size_t(idle) > kKeptReaders) {
                const auto it = std::find_if(readers.begin(), readers.end(),
                                             [reader](const auto& r) { return r.get() == reader; });
                spare = std::move(*it);
                readers.erase(it);
            }
        }
        freed.notify_all();
        spare.reset(); // outside the lock
    }

    // Takes a reading opened elsewhere as an idle one; false when the pool keeps enough idle.
    bool adopt(std::unique_ptr<SideReader>& reader)
    {
        {
            std::lock_guard lock(mutex);
            const auto idle = std::count_if(readers.begin(), readers.end(),
                                            [](const auto& r) { return !r->busy; });
            if (failed || edited || size_t(idle) >= kKeptReaders || readers.size() >= kMaxReaders)
                return false;
            readers.push_back(std::move(reader));
            opened = true;
        }
        freed.notify_all();
        return true;
    }

private:
    pdf_document* open() const { return openReading(fd, bytes, password); }
};

namespace {

// Whether MuPDF saw the document change since it was last written (a copy made, a save).
bool dirty(DocumentData& data)
{
    int changed = 1;
    fz_var(changed);
    fz_context* c = ctx();
    fz_try(c)
    {
        changed = pdf_has_unsaved_changes(c, data.doc);
    }
    fz_catch(c)
    {
        changed = 1;
    }
    return changed != 0;
}

// How many objects the document has (its cross-reference's length).
int objectCount(DocumentData& data)
{
    int count = -1;
    fz_var(count);
    fz_context* c = ctx();
    fz_try(c)
    {
        count = pdf_xref_len(c, data.doc);
    }
    fz_catch(c)
    {
        count = -1;
    }
    return count;
}

// A side reading of the document as it is now, from `base`, the bytes it was read from, when
// they were read already. Call locked.
std::shared_ptr<SideReading> editedReading(const std::shared_ptr<DocumentData>& owner,
                                           std::optional<QByteArray> base)
{
    DocumentData& data = *owner;
    auto side = std::make_shared<SideReading>();
    side->edited = true;
    side->change = data.changeCount;
    side->password = data.password;
    std::optional<QByteArray> bytes;
    if (std::optional<UpdatedSource> updated = updatedSource(owner, std::move(base))) {
        bytes = std::move(updated->base);
        side->update = std::move(updated->update);
    } else {
        bytes = plainCopy(data.doc);
    }
    // Written: MuPDF's changed flag is clear now (unless the writing itself set it again), and
    // the writer must still know it changed.
    data.modifiedSinceOpen = true;
    side->flagStuck = dirty(data);
    side->objects = objectCount(data);
    ++data.sideCopies;
    if (bytes)
        side->bytes = std::move(*bytes);
    else
        side->failed = true; // not tried again before the next change
    return side;
}

} // namespace

namespace {

// The document's side reading of its file, made when it has none (or has one of an edited copy);
// null when the file can't be opened again. Call locked, with the document unchanged since it was
// read.
std::shared_ptr<SideReading> fileReading(DocumentData& data)
{
    if (!data.side || data.side->edited) {
        auto side = std::make_shared<SideReading>();
        if (data.file) {
            side->fd = ::fcntl(fileno(data.file), F_DUPFD_CLOEXEC, 0);
            if (side->fd < 0)
                return nullptr;
        } else {
            side->bytes = data.source;
        }
        side->password = data.password;
        data.side = std::move(side);
    }
    return data.side;
}

} // namespace

const PageBoxes* boxesReadAside(const PageRef& ref)
{
    DocumentData& data = *ref.doc;
    if (data.asideBoxes.empty())
        return nullptr;
    if (!unchangedSinceRead(data)) {
        data.asideBoxes = {}; // stale for good: the pages' own dictionaries tell from now on
        return nullptr;
    }
    const auto it = data.asideBoxes.find(ref.num);
    return it == data.asideBoxes.end() ? nullptr : &it->second;
}

bool unchangedSinceRead(DocumentData& data)
{
    return !data.modifiedSinceOpen && data.changeCount == 0 && !dirty(data);
}

bool stillShown(DocumentData& data, const SideStamp& stamp)
{
    if (!stamp.valid)
        return false;
    if (stamp.file)
        return unchangedSinceRead(data);
    // Every change through us moves the count; one that doesn't still sets MuPDF's flag, which
    // the copy cleared. Where the copy couldn't clear it, the flag says nothing new, and a
    // document taken for changed at every page would be copied again for every page decoded.
    if (data.changeCount != stamp.change)
        return false;
    return stamp.flagStuck ? objectCount(data) == stamp.objects : !dirty(data);
}

OpenedReading::~OpenedReading()
{
    if (m_doc)
        pdf_drop_document(ctx(), m_doc);
    if (m_fd >= 0)
        ::close(m_fd); // after the document, which reads from it
}

void adoptReading(const std::shared_ptr<DocumentData>& data, std::unique_ptr<OpenedReading> reading)
{
    if (!data || !reading || !reading->m_doc)
        return;
    std::shared_ptr<SideReading> side;
    {
        Lock lock(data->mutex);
        if (data->doc && unchangedSinceRead(*data))
            side = fileReading(*data);
    }
    if (!side)
        return;
    auto reader = std::make_unique<SideReader>();
    reader->doc = std::exchange(reading->m_doc, nullptr);
    reader->fd = std::exchange(reading->m_fd, -1);
    reader->bytes = std::move(reading->m_bytes);
    side->adopt(reader); // what isn't taken goes with `reader`
}

FileAgain::FileAgain(DocumentData& data)
{
    QByteArray password;
    {
        Lock lock(data.mutex);
        if (!data.doc || !unchangedSinceRead(data))
            return;
        if (data.file) {
            m_fd = ::fcntl(fileno(data.file), F_DUPFD_CLOEXEC, 0);
            if (m_fd < 0)
                return;
        } else {
            m_bytes = data.source;
        }
        password = data.password;
    }
    m_doc = openReading(m_fd, m_bytes, password);
}

FileAgain::~FileAgain()
{
    if (m_doc)
        pdf_drop_document(ctx(), m_doc);
    if (m_fd >= 0)
        ::close(m_fd); // after the document, which reads from it
}

SidePage::SidePage(const PageRef& ref)
{
    DocumentData& data = *ref.doc;
    int index = -1;
    // The bytes an edited document was read from, for its copy: read again from its file without
    // the document's lock (a large file takes a while), before the update is written under it.
    // One thread at a time reads them (the others wait for its copy); not when the caller holds
    // the lock already, which can't be let go here.
    const bool nested = data.mutex.heldByThisThread();
    std::unique_lock<std::mutex> copying(data.copyMutex, std::defer_lock);
    std::optional<QByteArray> base;
    for (bool baseRead = false;;) {
        std::unique_lock lock(data.mutex);
        try {
            index = pageIndexOf(data, ref.num);
        } catch (const Error&) {
            return;
        }
        // Asked after the index, whose look-up may mend the page tree (which changes it).
        if (index < 0 || ref.num <= 0 || !data.doc)
            return;
        if (unchangedSinceRead(data)) {
            if (!fileReading(data))
                return;
        } else if (!data.side || !data.side->edited ||
                   !stillShown(data, {true, false, data.side->change, data.side->flagStuck,
                                      data.side->objects})) {
            const bool fromFile = !nested && data.source.isEmpty() && data.file;
            if (fromFile && !copying.owns_lock()) {
                lock.unlock();
                copying.lock();
                continue; // another thread's copy may have come meanwhile
            }
            if (fromFile && !std::exchange(baseRead, true)) {
                const int fd = ::fcntl(fileno(data.file), F_DUPFD_CLOEXEC, 0);
                lock.unlock();
                if (fd >= 0) {
                    try {
                        base = readWhole(fd);
                    } catch (...) {
                        base.reset(); // read under the lock instead
                    }
                    ::close(fd);
                }
                continue; // the document may have changed meanwhile
            }
            // The first page decoded after a change makes the copy; the pages after it share it.
            data.side = editedReading(ref.doc, std::move(base));
        }
        m_side = data.side;
        m_stamp = {true, !m_side->edited, m_side->edited ? m_side->change : data.changeCount,
                   m_side->edited && m_side->flagStuck, m_side->objects};
        break;
    }
    if (copying.owns_lock())
        copying.unlock(); // the copy is made: threads waiting for it take it
    m_reader = m_side->acquire();
    if (!m_reader)
        return;
    fz_context* c = ctx();
    pdf_document* doc = m_reader->doc;
    const int num = ref.num;
    pdf_page* page = nullptr;
    fz_var(page);
    fz_try(c)
    {
        page = pdf_load_page(c, doc, index);
        // A page tree read another way than the document's own (one it mended) could give
        // another page here.
        if (pdf_to_num(c, page->obj) != num)
            fz_throw(c, FZ_ERROR_GENERIC, "another page");
    }
    fz_catch(c)
    {
        fz_drop_page(c, reinterpret_cast<fz_page*>(page));
        page = nullptr;
    }
    m_page = page;
}

SidePage::~SidePage()
{
    if (m_page)
        fz_drop_page(ctx(), reinterpret_cast<fz_page*>(m_page));
    if (m_reader)
        m_side->release(m_reader);
}

} // namespace parvel::pdf::detail
