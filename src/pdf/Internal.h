#pragma once

// Shared by the files of src/pdf only.

#include "pdf/Context.h"
#include "pdf/Document.h"
#include "pdf/Encryption.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace parvel::pdf::detail {

inline quint64 nextDocumentSerial()
{
    static std::atomic<quint64> counter{0};
    return ++counter;
}

// A document's lock that counts the threads waiting for it. A worker that takes the lock again
// and again (a search across every page) steps aside between rounds while someone waits: a
// plain mutex lets such a loop win nearly every time and keeps the window's thread waiting for
// the whole run.
class DocumentMutex {
public:
    void lock()
    {
        if (!m_mutex.try_lock()) {
            m_waiting.fetch_add(1, std::memory_order_relaxed);
            m_mutex.lock();
            m_waiting.fetch_sub(1, std::memory_order_relaxed);
        }
        if (m_depth++ == 0)
            m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool try_lock()
    {
        if (!m_mutex.try_lock())
            return false;
        if (m_depth++ == 0)
            m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void unlock()
    {
        if (--m_depth == 0)
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
    }
    // Whether the calling thread holds the lock (something it waits for mustn't need it then).
    bool heldByThisThread() const
    {
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // Call without holding the lock. Gives waiting threads their turn; bounded, so that it
    // never hangs on a waiter that cannot get the lock.
    void stepAside() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (m_waiting.load(std::memory_order_relaxed) > 0 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }

private:
    std::recursive_mutex m_mutex;
    std::atomic<int> m_waiting{0};
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0; // changed only by the thread holding the lock
};

struct SideReading;

// What sizing a page reads from its dictionary: its boxes and rotation as written (inherited
// where the page has none) and the transform MuPDF makes of them.
struct PageBoxes {
    fz_rect media = fz_empty_rect;
    fz_rect crop = fz_empty_rect;
    int rotate = 0;
    fz_matrix userToDevice = fz_identity;
};

struct DocumentData {
    // Tells documents apart for caches that outlive them.
    const quint64 serial = nextDocumentSerial();
    pdf_document* doc = nullptr;
    // MuPDF documents are not thread-safe: every use holds this lock.
    DocumentMutex mutex;
    // Bumped by every change to the PDF, so that handles and caches can tell they are stale.
    quint64 changeCount = 0;
    // Protection given to the document for every write (setProtection).
    std::optional<Encryption> protection;
    // The password that opened an encrypted document; writing needs it to read back the plain
    // copy it cleans. Kept in memory only.
    QByteArray password;
    // The bytes a document opened from memory reads from (MuPDF shares them, without a copy).
    QByteArray source;
    // The file a document opened from a path reads from, as needed. Held open by us (not by
    // MuPDF), so that writing can read the same file again even after it was renamed over.
    FILE* file = nullptr;
    // Set once the document is seen changed; from then on writing starts from the live objects.
    bool modifiedSinceOpen = false;
    // Set by a redaction; never cleared (see Document::wasRedacted).
    bool redacted = false;
    // The document reads a sound copy that qpdf made of a file MuPDF couldn't read (`source`),
    // not the file itself: no update can be appended to the file's own bytes.
    bool rewrittenOnOpen = false;
    // For each page dictionary (object number) changed since the document opened: the change
    // count its last change raised (see notePageChange).
    std::unordered_map<int, quint64> pageChanges;
    // The file was read with cross-reference streams (and so may pack objects in object
    // streams). Taken at open: writing the live document can leave MuPDF's own flag cleared, and
    // a later save would then drop the object streams and grow the file.
    bool packed = false;
    // The page tree's pages in order (object numbers) and each page's index, as found by walking
    // down from the root: membership never depends on a page's own /Parent. Rebuilt when
    // `pageListStale` is set or the change count moved.
    std::vector<int> pageNums;
    std::unordered_map<int, int> pageIndex;
    bool pageListStale = true;
    // Fonts that pages swapped in brought along and that name no other object, by their printed
    // form: the next page bringing the same one uses the object already there.
    std::unordered_map<std::string, int> swappedFonts;
    quint64 pageListChange = 0;
    // Until the whole page tree has been checked (checkPageTree), the object number of the first
    // page, reached the way a lookup of page 1 by number reaches it; 0 once it has been. A file
    // opens after that lookup alone, so its first page needn't wait for every page object. It is
    // taken for page 1 only while the document is unchanged since it opened.
    int uncheckedFirstPage = 0;
    // Each page's boxes by object number, as a reading of the file beside this one found them
    // with the page tree (Document::readPageTreeAside). They stand for the pages only while the
    // document is unchanged since it opened (see boxesReadAside).
    std::unordered_map<int, PageBoxes> asideBoxes;
    // That read, once asked for (run by whichever thread claims it first: its worker, or one
    // that needs the pages before the worker started), what stops it, and who waits for it to
    // end (each called on its context's thread, while the context lives).
    struct AsideRead {
        bool queued = false; // on the worker pool (under the document's lock)
        std::atomic<bool> claimed{false};
        std::promise<void> ended;
        std::shared_future<void> done{ended.get_future().share()};
    };
    std::shared_ptr<AsideRead> asideRead;
    PageWorkStop asideStop;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> asideWaiters;
    // One page's contents recorded before anyone asked for them (DisplayList::recordAhead): the
    // page, the change count they stand for and the recording, on its way (null when it failed).
    // Taken by the first recording of that page's contents. The recording's thread is waited for
    // when the last holder lets it go.
    int aheadPage = 0;
    quint64 aheadChange = 0;
    std::shared_future<std::shared_ptr<void>> aheadList;
    // The second reading of the file that decodes pages while the document is unchanged (see
    // SidePage); made on first use.
    std::shared_ptr<SideReading> side;
    // How many copies of the document as edited were made for side readings: one per change
    // at most, whatever the pages decoded after it.
    quint64 sideCopies = 0;
    // Held by the thread reading the file again for such a copy, without the document's lock;
    // taken only without it.
    std::mutex copyMutex;

    ~DocumentData()
    {
        if (doc)
            pdf_drop_document(ctx(), doc);
        if (file)
            std::fclose(file); // after the document, which reads from it
    }
};

// Counts a change to the page whose dictionary is object `pageNum` (its content, resources,
// annotations, widgets, boxes or rotation): the document's change count moves, and the page
// keeps the count (Page::lastChange). Call with the document locked.
inline void notePageChange(DocumentData& data, int pageNum)
{
    ++data.changeCount;
    data.pageChanges[pageNum] = data.changeCount;
}

using Lock = std::lock_guard<DocumentMutex>;

} // namespace parvel::pdf::detail

namespace parvel::pdf::detail {

// A page is known by its object number, which stays the same while the page is out of the page
// tree (held for undo) and after it is put back.
struct PageRef {
    std::shared_ptr<DocumentData> doc;
    int num = 0;
};

// The page's dictionary. Call with the document locked; the result is borrowed.
pdf_obj* pageObject(const PageRef& ref);

inline std::shared_ptr<PageRef> makePageRef(const std::shared_ptr<DocumentData>& doc, int num)
{
    return std::make_shared<PageRef>(PageRef{doc, num});
}

// Whether object `num` of `doc` is a page dictionary in the page tree. Call with the document
// locked.
bool isPageInTree(pdf_document* doc, int num);

// The page tree's pages in order, as object numbers, found by walking down from the root (never
// up through /Parent). Checks the tree first when that is still to do. Call with the document
// locked.
const std::vector<int>& pageList(DocumentData& data);
// The index of page object `num` in the page tree, -1 when it isn't there. Call locked.
int pageIndexOf(DocumentData& data, int num);

struct PageTreeRepair {
    int pages = 0;        // pages in the tree afterwards
    bool rebuilt = false; // the tree was replaced by a flat one
    bool mended = false;  // anything changed (a rebuilt tree, or a /Parent set right)
};
// Makes the page tree one that every reader (MuPDF's own calls included) can use: a tree with a
// cycle, nodes nested too deep, direct page dictionaries, counts that don't match, kids that
// aren't dictionaries or no tree at all is replaced by one flat node over the pages found (in
// tree order; when the tree holds none, every page dictionary of the file), with inherited
// attributes copied onto each page. A page whose /Parent is wrong gets the right one. Throws
// Error for a MuPDF failure. Call locked, once, right after opening.
PageTreeRepair repairPageTree(DocumentData& data);

// The object number of the first page when the way down to it is one that needs no mending and
// that MuPDF's lookup of page 1 takes too: from the root, each node's first kid is an indirect
// dictionary typed /Pages (counting at least one page) or, at the end, /Page, seen once, whose
// /Parent is the node above. 0 otherwise. Reads only the objects on that way. Call locked.
int firstPageLookup(DocumentData& data);
// Runs the repair that opening left for later (see uncheckedFirstPage), once. Call locked,
// before anything that reads or changes the tree beyond its first page.
void checkPageTree(DocumentData& data);

// The page's boxes as read aside with the page tree, while they still show it (nothing in the
// document changed since it was read, not even a change under way); null otherwise, and from then
// on. Call locked.
const PageBoxes* boxesReadAside(const PageRef& ref);

// What readPageTreeAside found: the pages in tree order, with their boxes; `sound` when the
// tree needs no mending at all.
struct AsideTree {
    bool sound = false;
    std::vector<int> pages;
    std::unordered_map<int, PageBoxes> boxes;
};
// Walks the page tree of `doc` (another opening of a document's file) as the document's own
// check would, reading each page's boxes on the way. Stops, unsound, once `stop` is stopped.
AsideTree walkTreeAside(pdf_document* doc, const PageWorkStop& stop);
// Takes a sound tree read aside as the document's page list: its tree counts as checked. Call
// locked, with the document still unchanged since it opened and its first page unchecked.
void adoptTreeReadAside(DocumentData& data, AsideTree&& tree);

// A function of the qpdf module, which is loaded the first time one is asked for; nullptr when
// the module is missing.
void* qpdfSymbol(const char* symbol);

// A copy of a MuPDF buffer's bytes (empty for none).
inline QByteArray toByteArray(fz_buffer* buf)
{
    if (!buf)
        return {};
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(ctx(), buf, &data);
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(len));
}

// Runs `f(ctx)` in an fz_try and turns a MuPDF error into a pdf::Error. `f` must hold only C
// calls and plain assignments (no object with a destructor may begin its life inside it).
template <typename F>
void guarded(const char* what, F&& f)
{
    fz_context* c = ctx();
    fz_try(c)
    {
        f(c);
    }
    fz_catch(c)
    {
        rethrow(c, what);
    }
}

// Converts between QString and the UTF-8 that MuPDF's text calls take.
inline QString fromUtf8(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

} // namespace parvel::pdf::detail

namespace parvel::pdf::detail {

// The object number of the page a link, bookmark or GoTo action leads to (0 for none); named
// destinations are looked up. Call inside an fz_try: MuPDF may throw.
int destinationPageNum(fz_context* c, pdf_document* doc, pdf_obj* item);

// Document::copyPages, where links to pages of the source that are not copied lead to the pages
// `linkTargets` names (source page object number → target page object number) instead of
// being dropped. Widgets whose parent field `fieldTargets` names (source parent field object
// number → target field object number) join that field instead of a copy of it.
QList<Page> copyPages(Document& target, const QList<Page>& sources,
                      const std::map<int, int>& linkTargets,
                      const std::map<int, int>& fieldTargets = {});

} // namespace parvel::pdf::detail

namespace parvel::pdf::detail {

// The field attributes a widget may inherit from its parent field.
inline pdf_obj* const kInheritableFieldKeys[] = {
    PDF_NAME(FT), PDF_NAME(Ff),     PDF_NAME(V),  PDF_NAME(DV), PDF_NAME(DA), PDF_NAME(Q),
    PDF_NAME(Opt), PDF_NAME(MaxLen), PDF_NAME(TU), PDF_NAME(I),  PDF_NAME(TI)};

// Lists new top-level fields (object numbers) in /AcroForm/Fields, creating the form when
// needed. A field whose name is taken is renamed with a suffix ("Name_2", "Name_3"...), because
// two fields of one name share one value. Call with the document locked.
void registerNewFields(pdf_document* doc, const std::vector<int>& nums);

// Makes every annotation that a page's /Annots holds as a direct dictionary an object of its
// own, in place, so that it has an object number to be known by. Call with the document locked
// before loading the page for reading or editing its annotations.
void adoptDirectAnnotations(pdf_document* doc, pdf_obj* page);

} // namespace parvel::pdf::detail
