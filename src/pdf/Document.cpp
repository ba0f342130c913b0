// The plain SHA-256 routines are marked deprecated in favour of the provider-based ones; see
// hashFile for why they are used.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "pdf/Document.h"

#include "pdf/Internal.h"
#include "pdf/ScratchFiles.h"
#include "pdf/SideReading.h"
#include "pdf/WindowedFile.h"
#include "pdf/qpdf/QpdfFinish.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <exception>
#include <future>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/resource.h>
#include <unistd.h>

namespace parvel::pdf {

using detail::DocumentData;
using detail::Lock;

namespace {

bool looksLikePDF(const QByteArray& head)
{
    // Readers accept the header anywhere in the first kilobyte, and a file that lost its header
    // but begins with objects too.
    const QByteArray start = head.left(1024);
    return start.contains("%PDF-") || start.contains(" obj");
}

Error notAPDF(const QString& name)
{
    return Error(Error::Kind::NotAPDF, QStringLiteral("“%1” isn't a PDF file.").arg(name));
}

// Whether the document's page tree holds no page, soundly: a file with nothing to show, not a
// damaged one.
bool soundlyEmpty(DocumentData& data)
{
    bool empty = false;
    detail::guarded("The document couldn't be read", [&](fz_context* c) {
        pdf_obj* root = pdf_dict_getp(c, pdf_trailer(c, data.doc), "Root/Pages");
        pdf_obj* kids = pdf_dict_get(c, root, PDF_NAME(Kids));
        empty = pdf_is_indirect(c, root) &&
                pdf_name_eq(c, pdf_dict_get(c, root, PDF_NAME(Type)), PDF_NAME(Pages)) &&
                pdf_is_array(c, kids) && pdf_array_len(c, kids) == 0 &&
                pdf_to_int64(c, pdf_dict_get(c, root, PDF_NAME(Count))) == 0;
    });
    return empty;
}

// Opens from `bytes`, or from the open `file` when it is given (read as needed, like any
// reader does, instead of holding a copy of the whole file). The document owns `file`.
std::shared_ptr<DocumentData> openWithMuPDF(const QByteArray& bytes, FILE* file,
                                            const QString& password, const QString& name)
{
    auto data = std::make_shared<DocumentData>();
    data->file = file;
    if (!looksLikePDF(bytes))
        throw notAPDF(name);
    if (!file)
        data->source = bytes; // shared, not copied; the document reads from it while it lives
    const unsigned char* sourceData = reinterpret_cast<const unsigned char*>(data->source.constData());
    size_t sourceSize = static_cast<size_t>(data->source.size());
    FILE* sourceFile = file;
    fz_var(sourceData);
    fz_var(sourceSize);
    fz_var(sourceFile);
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_stream* stm = nullptr;
    pdf_document* doc = nullptr;
    bool failed = false;
    fz_var(buf);
    fz_var(stm);
    fz_var(doc);
    fz_try(c)
    {
        // Read in large windows: MuPDF's own file stream reads a few kilobytes after a seek of
        // its file on every refill, which copying a large stream out does all along.
        if (sourceFile)
            stm = detail::openWindowedDescriptor(c, fileno(sourceFile));
        else {
            buf = fz_new_buffer_from_shared_data(c, sourceData, sourceSize);
            stm = fz_open_buffer(c, buf);
        }
        doc = pdf_open_document_with_stream(c, stm);
    }
    fz_always(c)
    {
        fz_drop_stream(c, stm);
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        failed = true;
    }
    if (failed) {
        if (doc)
            pdf_drop_document(c, doc);
        throw Error(Error::Kind::Damaged,
                    QStringLiteral("“%1” is damaged and can't be opened.").arg(name));
    }
    data->doc = doc;
    data->packed = doc->has_xref_streams != 0;

    if (pdf_needs_password(c, doc)) {
        if (password.isEmpty())
            throw Error(Error::Kind::NeedsPassword,
                        QStringLiteral("“%1” is protected. Enter its password to open it.").arg(name));
        const QByteArray pw = password.toUtf8();
        if (!pdf_authenticate_password(c, doc, pw.constData()))
            throw Error(Error::Kind::WrongPassword,
                        QStringLiteral("That password doesn't open “%1”.").arg(name));
        data->password = pw;
    }
    // A file whose way down to its first page is sound opens on that page alone; the rest of
    // the tree is checked (and mended where it must be) when something needs more than that
    // page. Any other tree is checked now, so that a file without a page fails here and not later.
    if (const int first = detail::firstPageLookup(*data)) {
        data->uncheckedFirstPage = first;
        return data;
    }
    detail::PageTreeRepair repaired;
    try {
        repaired = detail::repairPageTree(*data);
    } catch (const Error&) {
        repaired.pages = 0;
    }
    if (repaired.pages == 0 && !soundlyEmpty(*data))
        throw Error(Error::Kind::Damaged,
                    QStringLiteral("“%1” is damaged and can't be opened.").arg(name));
    return data;
}

// The file rewritten by qpdf, whose recovery reads files that MuPDF's can't; nothing when qpdf
// can't read it either, or finds no page in it.
std::optional<QByteArray> rewrittenByQpdf(const QByteArray& bytes, const QString& password)
{
    const auto repair = reinterpret_cast<ParvelQpdfRepairFn>(detail::qpdfSymbol("parvel_qpdf_repair"));
    if (!repair)
        return std::nullopt;
    QTemporaryFile out(scratchFileTemplate(scratchFolder()));
    if (!out.open())
        return std::nullopt;
    const QByteArray outPath = QFile::encodeName(out.fileName());
    const QByteArray pw = password.toUtf8();
    ParvelQpdfRepair job{};
    job.inputData = bytes.constData();
    job.inputSize = static_cast<size_t>(bytes.size());
    job.password = pw.constData();
    job.outputPath = outPath.constData();
    if (repair(&job) != 0 || job.pages <= 0)
        return std::nullopt;
    // qpdf wrote the file through its own name: read it from there.
    QFile written(out.fileName());
    if (!written.open(QIODevice::ReadOnly))
        return std::nullopt;
    return written.readAll();
}

// Opens with MuPDF, and a file that MuPDF finds damaged (or not a PDF at all) but qpdf reads,
// from the sound copy qpdf writes of it.
std::shared_ptr<DocumentData> openDocument(const QByteArray& bytes, FILE* file,
                                           const QString& password, const QString& name)
{
    // The file is read whole only when MuPDF fails; it is closed with the document that fails.
    const int again = file ? ::fcntl(fileno(file), F_DUPFD_CLOEXEC, 0) : -1;
    const auto closeAgain = qScopeGuard([again] {
        if (again >= 0)
            ::close(again);
    });
    try {
        return openWithMuPDF(bytes, file, password, name);
    } catch (const Error& e) {
        if (e.kind() != Error::Kind::Damaged && e.kind() != Error::Kind::NotAPDF)
            throw;
        if (!looksLikePDF(bytes) || (file && again < 0))
            throw;
        std::optional<QByteArray> whole;
        try {
            whole = file ? detail::readWhole(again) : bytes;
        } catch (const Error&) {
            throw e;
        }
        const std::optional<QByteArray> rewritten = rewrittenByQpdf(*whole, password);
        // Without a header, and read by neither, it is some other kind of file.
        if (!rewritten && !bytes.left(1024).contains("%PDF-"))
            throw notAPDF(name);
        if (!rewritten)
            throw;
        auto data = openWithMuPDF(*rewritten, nullptr, password, name);
        data->rewrittenOnOpen = true;
        return data;
    }
}

// Set as the program ends: a digest still being taken then stops, instead of reading on while
// everything else goes away.
std::atomic<bool> programEnding{false};

Error readError(const QString& name, int error)
{
    return Error(Error::Kind::Io, QStringLiteral("“%1” couldn't be read: %2")
                                      .arg(name, QString::fromLocal8Bit(std::strerror(error))));
}

// Delivers the SHA-256 digest of the file open as `fd` into `digest` (32 bytes, made by the
// caller, so that this thread allocates nothing on its way), read with pread (which leaves the
// offset, shared with other descriptors of the file, alone). Closes `fd`. Delivers Error for a
// failed read, or `stopped` when `stop` is set before the end: handed over, not thrown, since
// nobody may be waiting for it (a document closed while its digest was on its way). `stopped`
// is made beforehand: the program may be ending when a stop comes, and then this thread should
// touch nothing of the libraries' that may be going away.
void hashFile(std::promise<QByteArray> promise, int fd, QString name,
              std::shared_ptr<std::atomic<bool>> stop, Error stopped, QByteArray digest)
{
    // Nothing waits for the digest while the first pages are drawn, so this thread (its own,
    // made for it) takes the lowest share of the processor: on a busy machine the pages go first.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    // OpenSSL's digest routines use the processor's SHA instructions where it has them: a large
    // file's digest takes a fraction of the processor time a portable implementation takes, time
    // the first pages' drawing wants on a busy machine. The plain routines, not the
    // provider-based ones: those would load the library's configuration and providers, megabytes
    // of memory, for one digest.
    SHA256_CTX state;
    SHA256_Init(&state);
    unsigned char chunk[64 * 1024];
    off_t offset = 0;
    int error = 0;
    for (;;) {
        if ((stop && stop->load(std::memory_order_relaxed)) ||
            programEnding.load(std::memory_order_relaxed)) {
            error = ECANCELED;
            break;
        }
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        SHA256_Update(&state, chunk, size_t(n));
        offset += n;
    }
    ::close(fd);
    if (error) {
        promise.set_exception(
            std::make_exception_ptr(error == ECANCELED ? stopped : readError(name, error)));
        return;
    }
    SHA256_Final(reinterpret_cast<unsigned char*>(digest.data()), &state);
    promise.set_value(std::move(digest));
}

// Starts hashing the file open as `fd` (which the hashing thread then owns) on a thread of its
// own. Nothing waits for that thread: a document closed meanwhile stops it, and so does the end
// of the program, and its digest, or the news that it stopped, goes nowhere.
std::shared_future<QByteArray> startHashing(int fd, const QString& name,
                                            std::shared_ptr<std::atomic<bool>> stop)
{
    static std::once_flag atExit;
    try {
        std::call_once(atExit, [] {
            std::atexit([] { programEnding.store(true, std::memory_order_relaxed); });
        });
        std::promise<QByteArray> promise;
        std::shared_future<QByteArray> digest = promise.get_future().share();
        std::thread(hashFile, std::move(promise), fd, name, std::move(stop),
                    readError(name, ECANCELED), QByteArray(32, '\0'))
            .detach();
        return digest;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

} // namespace

Document Document::open(const QString& path, const QString& password)
{
    return open(path, password, nullptr);
}

Document Document::open(const QString& path, const QString& password,
                        std::shared_future<QByteArray>* sha256,
                        std::shared_ptr<std::atomic<bool>> stop)
{
    const QString name = QFileInfo(path).fileName();
    const auto readFailure = [&name](int error) {
        return Error(Error::Kind::Io, QStringLiteral("“%1” couldn't be read: %2")
                                          .arg(name, QString::fromLocal8Bit(std::strerror(error))));
    };
    // Saving replaces the file by renaming a new one over it, so the file we read from stays
    // intact for as long as this document is open.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(QFile::encodeName(path).constData(), "rbe"), &std::fclose);
    if (!file)
        throw readFailure(errno);
    QByteArray head(1024, '\0');
    head.truncate(qsizetype(std::fread(head.data(), 1, size_t(head.size()), file.get())));
    if (std::ferror(file.get()) || std::fseek(file.get(), 0, SEEK_SET) != 0)
        throw readFailure(errno);
    if (!sha256 || !looksLikePDF(head))
        return Document(openDocument(head, file.release(), password, name));

    // The digest is taken on another thread, through a descriptor of the same open file, while
    // MuPDF parses the file and the caller goes on.
    const int fd = ::fcntl(fileno(file.get()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw readFailure(errno);
    *sha256 = startHashing(fd, name, std::move(stop));
    return Document(openDocument(head, file.release(), password, name));
}

std::shared_future<QByteArray> Document::hashSource(std::shared_ptr<std::atomic<bool>> stop) const
{
    if (!d)
        return {};
    int fd = -1;
    {
        Lock lock(d->mutex);
        if (!d->file)
            return {};
        fd = ::fcntl(fileno(d->file), F_DUPFD_CLOEXEC, 0);
    }
    const QString name = QStringLiteral("The document");
    if (fd < 0)
        throw readError(name, errno);
    return startHashing(fd, name, std::move(stop));
}

Document Document::openData(const QByteArray& bytes, const QString& password)
{
    return Document(openDocument(bytes, nullptr, password, QStringLiteral("The document")));
}

QByteArray sha256(const QByteArray& bytes)
{
    QByteArray digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256_CTX state;
    SHA256_Init(&state);
    SHA256_Update(&state, bytes.constData(), size_t(bytes.size()));
    SHA256_Final(reinterpret_cast<unsigned char*>(digest.data()), &state);
    return digest;
}

Document Document::create()
{
    auto data = std::make_shared<DocumentData>();
    PV_FZ(data->doc = pdf_create_document(pv_c_));
    return Document(std::move(data));
}

namespace {

// A tree of a few dozen pages is read when first needed: that takes less than handing it over
// from a worker, and the window never shows a part of it.
constexpr int64_t kPagesWorthReadingAside = 64;

// Whether the tree past the first page is still unread, and long as the file states it. Call
// locked.
bool treeLeftForLater(detail::DocumentData& data)
{
    // A read that has ended without taking the tree leaves it to the document's own check.
    if (!data.uncheckedFirstPage || data.changeCount != 0 ||
        (data.asideRead &&
         data.asideRead->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready))
        return false;
    int64_t stated = 0;
    try {
        detail::guarded("The page tree couldn't be read", [&](fz_context* c) {
            stated = pdf_to_int64(c, pdf_dict_getp(c, pdf_trailer(c, data.doc), "Root/Pages/Count"));
        });
    } catch (const Error&) {
        return false; // left to the document's own check
    }
    return stated > kPagesWorthReadingAside;
}

void readTreeAside(const std::shared_ptr<detail::DocumentData>& d, const PageWorkStop& stop)
{
    detail::AsideTree tree;
    {
        const detail::FileAgain file(*d);
        if (file)
            tree = detail::walkTreeAside(file.get(), stop);
    }
    Lock lock(d->mutex);
    if (stop.stopped() || !d->uncheckedFirstPage || !detail::unchangedSinceRead(*d))
        return;
    // The same file, unchanged, and read the way the document's own check reads it: the same
    // pages under the same object numbers.
    if (tree.sound && tree.pages.front() == d->uncheckedFirstPage) {
        detail::adoptTreeReadAside(*d, std::move(tree));
        return;
    }
    // A tree that needs mending is mended here, on this worker, rather than by whatever next
    // asks for the pages (the window, which would stand still meanwhile).
    detail::checkPageTree(*d);
}

// Runs the read (see AsideRead) on the calling thread unless another has claimed it, and tells
// those who wait once it has ended.
void runAsideRead(const std::shared_ptr<detail::DocumentData>& data,
                  const std::shared_ptr<detail::DocumentData::AsideRead>& read, const PageWorkStop& stop)
{
    if (read->claimed.exchange(true))
        return;
    readTreeAside(data, stop);
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiters;
    {
        Lock lock(data->mutex);
        read->ended.set_value();
        waiters.swap(data->asideWaiters);
    }
    QCoreApplication* app = QCoreApplication::instance();
    for (auto& [context, then] : waiters) {
        if (!app)
            break; // the program is ending
        // Looked at on the context's own thread, where it can go.
        QMetaObject::invokeMethod(
            app,
            [context = std::move(context), then = std::move(then)] {
                if (context)
                    then();
            },
            Qt::QueuedConnection);
    }
}

// Something that needs the whole page list waits for a read aside under way instead of walking
// the tree itself under the document's lock meanwhile (which would keep the window's thread
// waiting for the lock); it runs the read itself when its worker hasn't started it yet. Not
// while the caller holds the lock, which the read needs to end.
void awaitTreeReadAside(const std::shared_ptr<detail::DocumentData>& d)
{
    if (!d || d->mutex.heldByThisThread())
        return;
    std::shared_ptr<detail::DocumentData::AsideRead> read;
    PageWorkStop stop;
    {
        Lock lock(d->mutex);
        if (!d->uncheckedFirstPage || !d->asideRead)
            return;
        read = d->asideRead;
        stop = d->asideStop;
    }
    runAsideRead(d, read, stop);
    read->done.wait();
}

// The read of `d`'s page tree (see AsideRead), made ready for whoever waits for it or runs it;
// with `start`, put on the worker pool.
std::shared_future<void> asideReadOf(const std::shared_ptr<detail::DocumentData>& d, bool start)
{
    const auto ready = [] {
        std::promise<void> done;
        done.set_value();
        return done.get_future().share();
    };
    if (!d)
        return ready();
    Lock lock(d->mutex);
    if (!d->asideRead) {
        if (!treeLeftForLater(*d))
            return ready();
        d->asideRead = std::make_shared<detail::DocumentData::AsideRead>();
    }
    if (start && !std::exchange(d->asideRead->queued, true))
        QThreadPool::globalInstance()->start(
            [data = d, read = d->asideRead, stop = d->asideStop] { runAsideRead(data, read, stop); });
    return d->asideRead->done;
}

} // namespace

int Document::pageCount() const
{
    if (!d)
        return 0;
    awaitTreeReadAside(d);
    Lock lock(d->mutex);
    return int(detail::pageList(*d).size());
}

bool Document::pageTreePending() const
{
    if (!d)
        return false;
    Lock lock(d->mutex);
    return treeLeftForLater(*d);
}

std::shared_future<void> Document::readPageTreeAside() const
{
    return asideReadOf(d, true);
}

void Document::whenPageTreeRead(QObject* context, std::function<void()> then, bool start) const
{
    const std::shared_future<void> read = asideReadOf(d, start);
    if (d) {
        Lock lock(d->mutex);
        if (read.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            d->asideWaiters.emplace_back(QPointer<QObject>(context), std::move(then));
            return;
        }
    }
    QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
}

void Document::stopReadingPageTreeAside() const
{
    if (d)
        d->asideStop.stop();
}

QList<int> Document::pageOrder() const
{
    if (!d)
        return {};
    awaitTreeReadAside(d);
    Lock lock(d->mutex);
    const std::vector<int>& nums = detail::pageList(*d);
    return QList<int>(nums.begin(), nums.end());
}

Page Document::page(int index) const
{
    if (!d)
        throw Error(QStringLiteral("There is no document."));
    if (index != 0)
        awaitTreeReadAside(d);
    Lock lock(d->mutex);
    if (index == 0 && d->uncheckedFirstPage && d->changeCount == 0)
        return Page(std::make_shared<detail::PageRef>(detail::PageRef{d, d->uncheckedFirstPage}));
    const std::vector<int>& nums = detail::pageList(*d);
    if (index < 0 || size_t(index) >= nums.size())
        throw Error(QStringLiteral("Page %1 doesn't exist.").arg(index + 1));
    return Page(std::make_shared<detail::PageRef>(detail::PageRef{d, nums[size_t(index)]}));
}

QList<Page> Document::pages() const
{
    QList<Page> out;
    if (!d)
        return out;
    awaitTreeReadAside(d);
    Lock lock(d->mutex);
    const int n = pageCount();
    for (int i = 0; i < n; ++i)
        out.append(page(i));
    return out;
}

int Document::indexOf(const Page& page) const
{
    if (!d || page.isNull() || page.ref()->doc != d)
        return -1;
    return page.index();
}

Page Document::insertBlankPage(int index, QSizeF size)
{
    if (!d)
        throw Error(QStringLiteral("There is no document."));
    Lock lock(d->mutex);
    // Checked first, so a refused position leaves no orphan page object behind.
    if (index < 0 || index > pageCount())
        throw Error(QStringLiteral("A page can't be inserted at position %1.").arg(index + 1));
    const Page page = createPage(size);
    insertPage(index, page);
    return page;
}

Page Document::createPage(QSizeF size)
{
    if (!d)
        throw Error(QStringLiteral("There is no document."));
    Lock lock(d->mutex);
    const fz_rect box{0, 0, static_cast<float>(size.width()), static_cast<float>(size.height())};
    int num = 0;
    fz_var(num);
    fz_context* c = ctx();
    pdf_obj* resources = nullptr;
    fz_buffer* contents = nullptr;
    pdf_obj* page = nullptr;
    fz_var(resources);
    fz_var(contents);
    fz_var(page);
    fz_try(c)
    {
        resources = pdf_new_dict(c, d->doc, 1);
        contents = fz_new_buffer(c, 0);
        page = pdf_add_page(c, d->doc, box, 0, resources, contents);
        num = pdf_to_num(c, page);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, page);
        fz_drop_buffer(c, contents);
        pdf_drop_obj(c, resources);
    }
    fz_catch(c)
    {
        rethrow(c, "The page couldn't be made");
    }
    ++d->changeCount;
    return Page(detail::makePageRef(d, num));
}

void Document::insertPage(int index, const Page& page)
{
    if (!d)
        throw Error(QStringLiteral("There is no document."));
    if (page.isNull() || page.ref()->doc != d)
        throw Error(QStringLiteral("The page belongs to another document; copy it first."));
    Lock lock(d->mutex);
    const int count = pageCount();
    if (index < 0 || index > count)
        throw Error(QStringLiteral("A page can't be inserted at position %1.").arg(index + 1));
    if (page.index() >= 0)
        throw Error(QStringLiteral("The page is already in the document."));
    fz_context* c = ctx();
    pdf_obj* ind = nullptr;
    fz_var(ind);
    fz_try(c)
    {
        ind = pdf_new_indirect(c, d->doc, page.ref()->num, 0);
        pdf_insert_page(c, d->doc, index, ind);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, ind);
        d->pageListStale = true;
    }
    fz_catch(c)
    {
        rethrow(c, "The page couldn't be inserted");
    }
    ++d->changeCount;
}

Page Document::removePage(int index)
{
    Lock lock(d->mutex);
    detail::checkPageTree(*d);
    Page removed = page(index);
    d->pageListStale = true;
    PV_FZ(pdf_delete_page(pv_c_, d->doc, index));
    ++d->changeCount;
    return removed;
}

void Document::movePage(int from, int to)
{
    Lock lock(d->mutex);
    const int count = pageCount();
    if (to < 0 || to >= count)
        throw Error(QStringLiteral("A page can't be moved to position %1.").arg(to + 1));
    if (from == to) {
        page(from); // still reports an index out of range
        return;
    }
    insertPage(to, removePage(from));
}

void Document::setPages(const QList<Page>& pages)
{
    if (!d)
        throw Error(QStringLiteral("There is no document."));
    Lock lock(d->mutex);
    for (const Page& p : pages) {
        if (p.isNull() || p.ref()->doc != d)
            throw Error(QStringLiteral("The page belongs to another document; copy it first."));
    }
    for (qsizetype i = 0; i < pages.size(); ++i) {
        for (qsizetype k = i + 1; k < pages.size(); ++k) {
            if (pages[i] == pages[k])
                throw Error(QStringLiteral("A page can't be in a document twice."));
        }
    }
    for (int i = pageCount() - 1; i >= 0; --i)
        removePage(i);
    for (qsizetype i = 0; i < pages.size(); ++i)
        insertPage(static_cast<int>(i), pages[i]);
}

Page Document::copyPage(const Page& source)
{
    return copyPages({source}).front();
}

QString Document::info(const QString& key) const
{
    if (!d)
        return {};
    Lock lock(d->mutex);
    const QByteArray k = key.toUtf8();
    const char* text = nullptr;
    fz_var(text);
    fz_context* c = ctx();
    fz_try(c)
    {
        pdf_obj* info = pdf_dict_get(c, pdf_trailer(c, d->doc), PDF_NAME(Info));
        pdf_obj* v = pdf_dict_gets(c, info, k.constData());
        if (pdf_is_string(c, v))
            text = pdf_to_text_string(c, v); // owned by the object, which the document keeps
    }
    fz_catch(c)
    {
        rethrow(c, "The document information couldn't be read");
    }
    return detail::fromUtf8(text);
}

void Document::setInfo(const QString& key, const QString& value)
{
    Lock lock(d->mutex);
    const QByteArray k = key.toUtf8();
    const QByteArray v = value.toUtf8();
    fz_context* c = ctx();
    pdf_obj* fresh = nullptr;
    fz_var(fresh);
    fz_try(c)
    {
        pdf_obj* info = pdf_dict_get(c, pdf_trailer(c, d->doc), PDF_NAME(Info));
        if (!pdf_is_dict(c, info)) {
            fresh = pdf_add_new_dict(c, d->doc, 4);
            // Asked for again: adding the first new object of a file opens a new section of
            // its cross-reference with a copy of the trailer, and that copy is the one written.
            pdf_dict_put(c, pdf_trailer(c, d->doc), PDF_NAME(Info), fresh);
            info = fresh;
        }
        if (v.isEmpty())
            pdf_dict_dels(c, info, k.constData());
        else
            pdf_dict_puts_drop(c, info, k.constData(), pdf_new_text_string(c, v.constData()));
    }
    fz_always(c)
    {
        pdf_drop_obj(c, fresh);
    }
    fz_catch(c)
    {
        rethrow(c, "The document information couldn't be changed");
    }
    ++d->changeCount;
}

QByteArray Document::xmpMetadata() const
{
    if (!d)
        return {};
    Lock lock(d->mutex);
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_var(buf);
    fz_try(c)
    {
        pdf_obj* meta = pdf_dict_getp(c, pdf_trailer(c, d->doc), "Root/Metadata");
        if (pdf_is_stream(c, meta))
            buf = pdf_load_stream(c, meta);
    }
    fz_catch(c)
    {
        rethrow(c, "The document metadata couldn't be read");
    }
    const QByteArray out = detail::toByteArray(buf);
    fz_drop_buffer(c, buf);
    return out;
}

void Document::setXmpMetadata(const QByteArray& xml)
{
    Lock lock(d->mutex);
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    pdf_obj* dict = nullptr;
    pdf_obj* stream = nullptr;
    fz_var(buf);
    fz_var(dict);
    fz_var(stream);
    fz_try(c)
    {
        pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, d->doc), PDF_NAME(Root));
        if (xml.isEmpty()) {
            pdf_dict_del(c, root, PDF_NAME(Metadata));
        } else {
            buf = fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(xml.constData()),
                                                 static_cast<size_t>(xml.size()));
            // Metadata stays uncompressed so that tools that scan for XMP packets find it.
            dict = pdf_new_dict(c, d->doc, 2);
            pdf_dict_put(c, dict, PDF_NAME(Type), PDF_NAME(Metadata));
            pdf_dict_put(c, dict, PDF_NAME(Subtype), PDF_NAME(XML));
            stream = pdf_add_stream(c, d->doc, buf, dict, 0);
            pdf_dict_put(c, root, PDF_NAME(Metadata), stream);
        }
    }
    fz_always(c)
    {
        pdf_drop_obj(c, stream);
        pdf_drop_obj(c, dict);
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        rethrow(c, "The document metadata couldn't be changed");
    }
    ++d->changeCount;
}

quint64 Document::changeCount() const
{
    if (!d)
        return 0;
    Lock lock(d->mutex);
    return d->changeCount;
}

bool Document::wasRedacted() const
{
    if (!d)
        return false;
    Lock lock(d->mutex);
    return d->redacted;
}

void Document::noteRedaction()
{
    if (!d)
        return;
    Lock lock(d->mutex);
    d->redacted = true;
}

quint64 Document::serial() const
{
    return d ? d->serial : 0;
}

} // namespace parvel::pdf
