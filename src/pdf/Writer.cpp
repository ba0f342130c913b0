#include "pdf/Writer.h"
#include "platform/FileNames.h"

#include "pdf/ScratchFiles.h"
#include "pdf/SideReading.h"

#include "pdf/Internal.h"
#include "pdf/ObjectStreams.h"
#include "pdf/WindowedFile.h"
#include "pdf/qpdf/QpdfFinish.h"
#include "pdf/StructTextInternal.h"
#include "platform/LoadableModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <algorithm>
#include <vector>

namespace parvel::pdf {

using detail::Lock;

namespace {

const char* const kWriteFailed = "The document couldn't be written";

// Writing walks object graphs that a file may nest as deeply as it likes. Our own walk keeps
// its path on the heap; MuPDF's collector and printer recurse, so they run on a stack this large
// (reserved, and only used as deep as a file goes), and a file deeper than it can take is
// refused before they start.
constexpr size_t kWriteStack = size_t(512) << 20;
constexpr size_t kMaxNesting = 500000;

struct StackJob {
    const std::function<void()>* work;
    std::exception_ptr failure;
    // The caller's stack, for AddressSanitizer (see switchStacks).
    const void* callerBottom = nullptr;
    size_t callerSize = 0;
};
thread_local StackJob* t_stackJob = nullptr;

// AddressSanitizer must be told when the thread moves onto another stack and back, or a longjmp
// of MuPDF's on the other stack looks to it like a write far outside the thread's stack.
#if defined(__SANITIZE_ADDRESS__)
void switchStacks(void** save, const void* bottom, size_t size)
{
    __sanitizer_start_switch_fiber(save, bottom, size);
}
void switchedStacks(void* saved, const void** bottom, size_t* size)
{
    __sanitizer_finish_switch_fiber(saved, bottom, size);
}
#else
void switchStacks(void**, const void*, size_t) {}
void switchedStacks(void*, const void**, size_t*) {}
#endif

void runStackJob()
{
    StackJob* job = t_stackJob;
    switchedStacks(nullptr, &job->callerBottom, &job->callerSize);
    try {
        (*job->work)();
    } catch (...) {
        job->failure = std::current_exception();
    }
    // Back to the caller for good: this stack is unmapped once there.
    switchStacks(nullptr, job->callerBottom, job->callerSize);
}

// The work runs on this very thread (its lock, its MuPDF context and its memory arena), only on
// another stack: a thread of its own would get a fresh allocator arena, which is slow to grow.
void runOnLargeStack(const std::function<void()>& work)
{
    void* stack = ::mmap(nullptr, kWriteStack, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        work(); // no room for it: depth is still checked before MuPDF recurses
        return;
    }
    ::mprotect(stack, 64 * 1024, PROT_NONE); // overflowing it faults instead of writing on
    StackJob job{&work, nullptr};
    StackJob* const outer = t_stackJob;
    t_stackJob = &job;
    ucontext_t caller;
    ucontext_t callee;
    ::getcontext(&callee);
    callee.uc_stack.ss_sp = stack;
    callee.uc_stack.ss_size = kWriteStack;
    callee.uc_link = &caller;
    ::makecontext(&callee, runStackJob, 0);
    void* saved = nullptr;
    switchStacks(&saved, stack, kWriteStack);
    const int swapped = ::swapcontext(&caller, &callee);
    switchedStacks(saved, nullptr, nullptr);
    t_stackJob = outer;
    ::munmap(stack, kWriteStack);
    if (swapped != 0)
        work();
    else if (job.failure)
        std::rethrow_exception(job.failure);
}

// Owns a pdf_document for the length of one write.
struct OwnedDocument {
    pdf_document* doc = nullptr;
    ~OwnedDocument() { reset(); }
    void reset()
    {
        if (doc)
            pdf_drop_document(ctx(), doc);
        doc = nullptr;
    }
};

// Scratch files carry the writing process's id in their names: one that a killed save left
// behind is known by a process that is gone (see sweepScratchFiles).
const QLatin1String kScratchPrefix(".parvel-write-");
const QLatin1String kSaveMark(".parvel-save-");

QString pidPart()
{
    return QString::number(::getpid()) + QLatin1Char('-');
}

// A scratch file that is removed when done with.
struct ScratchFile {
    QString path;
    explicit ScratchFile(const QString& dir)
    {
        QTemporaryFile t(scratchFileTemplate(dir));
        t.setAutoRemove(false);
        if (!t.open())
            throw Error(Error::Kind::Io, QStringLiteral("The document couldn't be written: %1").arg(t.errorString()));
        path = t.fileName();
    }
    ~ScratchFile() { QFile::remove(path); }
    QByteArray native() const { return QFile::encodeName(path); }
};

void writeDocumentTo(pdf_document* doc, const pdf_write_options& opts, const QByteArray& path)
{
    fz_context* c = ctx();
    fz_output* out = nullptr;
    fz_var(out);
    fz_try(c)
    {
        // Our own output, not MuPDF's: that one removes the file and makes it again with the
        // umask's rights, readable by others while it holds the document.
        out = detail::openFileOutput(c, path.constData(), false);
        pdf_write_document(c, doc, out, const_cast<pdf_write_options*>(&opts));
        fz_close_output(c, out);
    }
    fz_always(c)
    {
        fz_drop_output(c, out);
    }
    fz_catch(c)
    {
        rethrow(c, kWriteFailed);
    }
}

// Opens the copy to clean from a file, or from bytes the caller keeps alive longer than it.
void openCopy(OwnedDocument& copy, const QByteArray& path, const QByteArray* bytes, const QByteArray& password)
{
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_stream* stm = nullptr;
    fz_var(buf);
    fz_var(stm);
    int authenticated = 1;
    fz_var(authenticated);
    fz_try(c)
    {
        if (bytes) {
            buf = fz_new_buffer_from_shared_data(c, reinterpret_cast<const unsigned char*>(bytes->constData()),
                                                 static_cast<size_t>(bytes->size()));
            stm = fz_open_buffer(c, buf);
        } else {
            stm = detail::openWindowedFile(c, path.constData());
        }
        copy.doc = pdf_open_document_with_stream(c, stm);
        if (pdf_needs_password(c, copy.doc))
            authenticated = pdf_authenticate_password(c, copy.doc, password.constData());
    }
    fz_always(c)
    {
        fz_drop_stream(c, stm);
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        rethrow(c, "The written document couldn't be read back");
    }
    if (!authenticated)
        throw Error(QStringLiteral("The written document couldn't be read back."));
}

bool contains(const std::vector<int>& sorted, int num)
{
    return std::binary_search(sorted.begin(), sorted.end(), num);
}

// Drops from a field list every widget in `dead`, and every field left without kids.
void pruneFields(fz_context* c, pdf_obj* list, const std::vector<int>& dead, int depth)
{
    if (depth > 32)
        return;
    for (int i = pdf_array_len(c, list) - 1; i >= 0; --i) {
        pdf_obj* field = pdf_array_get(c, list, i);
        pdf_obj* kids = pdf_dict_get(c, field, PDF_NAME(Kids));
        if (pdf_is_array(c, kids)) {
            const bool hadKids = pdf_array_len(c, kids) > 0;
            pruneFields(c, kids, dead, depth + 1);
            if (hadKids && pdf_array_len(c, kids) == 0)
                pdf_array_delete(c, list, i);
        } else if (contains(dead, pdf_to_num(c, field))) {
            pdf_array_delete(c, list, i);
        }
    }
}

void dropDestination(fz_context* c, pdf_obj* item)
{
    pdf_dict_del(c, item, PDF_NAME(Dest));
    pdf_obj* action = pdf_dict_get(c, item, PDF_NAME(A));
    if (pdf_name_eq(c, pdf_dict_get(c, action, PDF_NAME(S)), PDF_NAME(GoTo)))
        pdf_dict_del(c, item, PDF_NAME(A));
}

void cutOutlineDestinations(fz_context* c, pdf_document* doc, pdf_obj* first,
                            const std::vector<int>& dead, int depth)
{
    if (depth > 64)
        return;
    int guard = 0;
    for (pdf_obj* item = first; pdf_is_dict(c, item) && guard < 100000;
         item = pdf_dict_get(c, item, PDF_NAME(Next)), ++guard) {
        if (contains(dead, detail::destinationPageNum(c, doc, item)))
            dropDestination(c, item);
        cutOutlineDestinations(c, doc, pdf_dict_get(c, item, PDF_NAME(First)), dead, depth + 1);
    }
}

// Object numbers of a page's annotations, or of the pages in the page tree.
std::vector<int> annotationNums(pdf_document* doc, int pageNum)
{
    int n = 0;
    pdf_obj* annots = nullptr;
    detail::guarded("The document couldn't be written", [&](fz_context* c) {
        pdf_obj* page = pdf_load_object(c, doc, pageNum);
        pdf_drop_obj(c, page); // the document keeps it
        annots = pdf_dict_get(c, page, PDF_NAME(Annots));
        n = pdf_array_len(c, annots);
    });
    std::vector<int> nums(static_cast<size_t>(n));
    int* data = nums.data();
    detail::guarded("The document couldn't be written", [&](fz_context* c) {
        for (int i = 0; i < n; ++i)
            data[i] = pdf_to_num(c, pdf_array_get(c, annots, i));
    });
    return nums;
}

std::vector<int> livePageNums(pdf_document* doc)
{
    int count = 0;
    detail::guarded("The document couldn't be written", [&](fz_context* c) { count = pdf_count_pages(c, doc); });
    std::vector<int> live(static_cast<size_t>(count));
    int* data = live.data();
    detail::guarded("The document couldn't be written", [&](fz_context* c) {
        for (int i = 0; i < count; ++i)
            data[i] = pdf_to_num(c, pdf_lookup_page_obj(c, doc, i));
    });
    std::sort(live.begin(), live.end());
    return live;
}


void cutReferences(pdf_document* doc, const std::vector<int>& dead, const std::vector<int>& deadAnnots)
{
    detail::guarded("The document couldn't be written", [&](fz_context* c) {
        pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
        pruneFields(c, pdf_dict_getp(c, root, "AcroForm/Fields"), deadAnnots, 0);
        cutOutlineDestinations(c, doc, pdf_dict_getp(c, root, "Outlines/First"), dead, 0);
        const int count = pdf_count_pages(c, doc);
        for (int i = 0; i < count; ++i) {
            pdf_obj* annots = pdf_dict_get(c, pdf_lookup_page_obj(c, doc, i), PDF_NAME(Annots));
            const int n = pdf_array_len(c, annots);
            for (int k = 0; k < n; ++k) {
                pdf_obj* annot = pdf_array_get(c, annots, k);
                if (contains(dead, detail::destinationPageNum(c, doc, annot)))
                    dropDestination(c, annot);
            }
        }
        for (int num : dead)
            pdf_update_object(c, doc, num, PDF_NULL);
    });
}


// Object numbers of the objects of `doc` that can't be read. Loads every object: only called
// once writing the live document has failed on one.
std::vector<int> unreadableObjects(pdf_document* doc)
{
    fz_context* c = ctx();
    int len = 0;
    detail::guarded(kWriteFailed, [&](fz_context* cc) { len = pdf_xref_len(cc, doc); });
    std::vector<int> bad;
    for (int num = 1; num < len; ++num) {
        bool failed = false;
        fz_try(c)
        {
            pdf_drop_obj(c, pdf_load_object(c, doc, num));
        }
        fz_catch(c)
        {
            failed = true;
        }
        if (failed)
            bad.push_back(num);
    }
    return bad;
}

// Walks what a page uses (its content, resources, annotations and what they name; not its
// parent nor other pages) and answers the first object of `bad` it reaches, or 0.
int firstUsedBy(fz_context* c, pdf_obj* page, const std::vector<int>& bad,
                std::vector<char>& seen)
{
    std::vector<pdf_obj*> todo{page};
    const int pageNum = pdf_to_num(c, page);
    const int len = static_cast<int>(seen.size());
    int found = 0;
    while (!todo.empty() && !found) {
        pdf_obj* obj = todo.back();
        todo.pop_back();
        if (pdf_is_indirect(c, obj)) {
            const int num = pdf_to_num(c, obj);
            if (num <= 0 || num >= len || seen[static_cast<size_t>(num)])
                continue;
            seen[static_cast<size_t>(num)] = 1;
            if (contains(bad, num)) {
                found = num;
                break;
            }
            obj = pdf_resolve_indirect(c, obj);
            if (num != pageNum && pdf_name_eq(c, pdf_dict_get(c, obj, PDF_NAME(Type)), PDF_NAME(Page)))
                continue; // another page, judged on its own
        }
        if (pdf_is_dict(c, obj)) {
            for (int i = pdf_dict_len(c, obj) - 1; i >= 0; --i) {
                pdf_obj* key = pdf_dict_get_key(c, obj, i);
                if (key != PDF_NAME(Parent) && key != PDF_NAME(P))
                    todo.push_back(pdf_dict_get_val(c, obj, i));
            }
        } else if (pdf_is_array(c, obj)) {
            for (int i = pdf_array_len(c, obj) - 1; i >= 0; --i)
                todo.push_back(pdf_array_get(c, obj, i));
        }
    }
    return found;
}

// Object `num`, which the document keeps cached (not a new reference); null with `failed` set
// when it can't be read.
pdf_obj* loadCached(fz_context* c, pdf_document* doc, int num, bool& failed)
{
    pdf_obj* obj = nullptr;
    fz_var(obj);
    fz_try(c)
    {
        obj = pdf_load_object(c, doc, num);
        pdf_drop_obj(c, obj);
    }
    fz_catch(c)
    {
        obj = nullptr;
        failed = true;
    }
    return obj;
}

// Whether object `num`, which can't be read, is one that an object stream holds as null: MuPDF
// takes a null there for an object missing from the stream, and fails to read it, where other
// readers read null. The stream itself must be sound.
bool nullInObjectStream(fz_context* c, pdf_document* doc, int num)
{
    int holder = 0;
    fz_var(holder);
    fz_try(c)
    {
        pdf_xref_entry* entry = pdf_get_xref_entry_no_null(c, doc, num);
        if (entry->type == 'o' && entry->ofs > 0 && entry->ofs < pdf_xref_len(c, doc) &&
            pdf_obj_num_is_stream(c, doc, int(entry->ofs)))
            holder = int(entry->ofs);
    }
    fz_catch(c)
    {
        holder = 0;
    }
    if (!holder)
        return false;
    bool failed = false;
    pdf_obj* stream = loadCached(c, doc, holder, failed);
    return !failed && pdf_name_eq(c, pdf_dict_get(c, stream, PDF_NAME(Type)), PDF_NAME(ObjStm));
}

// Fails, naming the object and the page, when a page of `doc` uses an object of `bad` (other
// than a null of an object stream, which reads as null everywhere).
void refuseWhenAPageUses(pdf_document* doc, std::vector<int> bad)
{
    std::erase_if(bad, [doc](int num) { return nullInObjectStream(ctx(), doc, num); });
    if (bad.empty())
        return;
    int len = 0;
    int count = 0;
    detail::guarded(kWriteFailed, [&](fz_context* c) {
        len = pdf_xref_len(c, doc);
        count = pdf_count_pages(c, doc);
    });
    std::vector<char> seen(static_cast<size_t>(len), 0);
    for (int i = 0; i < count; ++i) {
        pdf_obj* page = nullptr;
        detail::guarded(kWriteFailed, [&](fz_context* c) { page = pdf_lookup_page_obj(c, doc, i); });
        const int found = firstUsedBy(ctx(), page, bad, seen);
        if (found)
            throw Error(Error::Kind::Damaged,
                        QStringLiteral("Page %1 uses object %2, which is damaged and can't be read.").arg(i + 1).arg(found));
        std::fill(seen.begin(), seen.end(), 0);
    }
}

// Writes the live document as it is, without collecting or renumbering anything in it. Objects
// that can't be read, and that no page uses, read as nothing (as they do everywhere else) and
// are written as such. It is written unprotected, into a private scratch file: the protection
// the file had is taken from the file itself afterwards. Written with the document's own
// protection, it would carry MuPDF's idea of that protection, which is not always the file's
// (a repaired file's /Encrypt may have been read as if it were protected itself).
void writePlain(pdf_document* doc, const QByteArray& path)
{
    pdf_write_options opts = pdf_default_write_options;
    opts.do_garbage = 0;
    opts.do_compress = 0;
    // Spaces between all tokens: a name can be empty ("/"), and "/ 1" must not become "/1".
    opts.do_pretty = 1;
    opts.do_encrypt = PDF_ENCRYPT_NONE;
    try {
        writeDocumentTo(doc, opts, path);
        return;
    } catch (const Error&) {
        const std::vector<int> bad = unreadableObjects(doc);
        if (bad.empty())
            throw;
        refuseWhenAPageUses(doc, bad);
        detail::guarded(kWriteFailed, [&](fz_context* c) {
            for (int num : bad)
                pdf_update_object(c, doc, num, PDF_NULL);
        });
    }
    writeDocumentTo(doc, opts, path);
}

} // namespace

namespace detail {

void* qpdfSymbol(const char* symbol)
{
    return loadModuleSymbol(QStringLiteral(PARVEL_QPDF_MODULE_NAME),
                            QStringLiteral(PARVEL_QPDF_MODULE_BUILT), symbol);
}

std::optional<QByteArray> plainCopy(pdf_document* doc)
{
    pdf_write_options opts = pdf_default_write_options;
    opts.do_garbage = 0;
    opts.do_compress = 0;
    opts.do_pretty = 1;
    opts.do_encrypt = PDF_ENCRYPT_KEEP;
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_output* out = nullptr;
    bool failed = false;
    runOnLargeStack([&] {
        fz_var(buf);
        fz_var(out);
        fz_try(c)
        {
            buf = fz_new_buffer(c, 1 << 16);
            out = fz_new_output_with_buffer(c, buf);
            pdf_write_document(c, doc, out, &opts);
            fz_close_output(c, out);
        }
        fz_always(c)
        {
            fz_drop_output(c, out);
        }
        fz_catch(c)
        {
            failed = true;
        }
    });
    if (failed) {
        fz_drop_buffer(c, buf);
        return std::nullopt;
    }
    QByteArray bytes = toByteArray(buf);
    fz_drop_buffer(c, buf);
    return bytes;
}

} // namespace detail

namespace {

// What walking the copy from its trailer found.
struct Walk {
    std::vector<char> seen;       // by object number: reached
    std::vector<int> deadPages;   // page dictionaries reached that are not in the page tree
    std::vector<int> unreadable;  // objects reached that can't be read
    std::vector<int> oddParms;    // streams whose /DecodeParms doesn't match their /Filter
    size_t deepest = 0;           // the deepest nesting of containers on one path
    bool emptyName = false;       // some name is empty ("/")
    bool cutName = false;         // some dictionary key is as long as a name MuPDF cuts short
};

// MuPDF reads at most this many bytes of a name and drops the rest; other readers keep them all.
constexpr size_t kReadNameLength = 127;

bool isCutName(fz_context* c, pdf_obj* key)
{
    return pdf_is_name(c, key) && std::strlen(pdf_to_name(c, key)) == kReadNameLength;
}

bool isEmptyName(fz_context* c, pdf_obj* obj)
{
    return pdf_is_name(c, obj) && pdf_to_name(c, obj)[0] == '\0';
}

bool parmsMismatch(fz_context* c, pdf_obj* dict)
{
    pdf_obj* parms = pdf_dict_get(c, dict, PDF_NAME(DecodeParms));
    if (!parms)
        return false;
    pdf_obj* filter = pdf_dict_get(c, dict, PDF_NAME(Filter));
    if (pdf_is_array(c, parms))
        return !pdf_is_array(c, filter) || pdf_array_len(c, parms) != pdf_array_len(c, filter);
    return !filter;
}

bool isStream(fz_context* c, pdf_document* doc, int num)
{
    int stream = 0;
    fz_var(stream);
    fz_try(c)
    {
        stream = pdf_obj_num_is_stream(c, doc, num);
    }
    fz_catch(c)
    {
        stream = 0;
    }
    return stream != 0;
}

// Visits every object reachable from the trailer, in the order MuPDF's collector will, with the
// path kept on the heap: the collector recurses as deep as this path goes. Pages out of the page
// tree are noted and not entered.
void walkFromTrailer(fz_context* c, pdf_document* doc, const std::vector<int>& livePages, Walk& w)
{
    const int len = pdf_xref_len(c, doc);
    w.seen.assign(static_cast<size_t>(len), 0);
    struct Frame {
        pdf_obj* obj;
        int next;
        int count;
        bool dict;
    };
    std::vector<Frame> path;
    auto enter = [&](pdf_obj* obj) {
        if (pdf_is_dict(c, obj))
            path.push_back({obj, 0, pdf_dict_len(c, obj), true});
        else if (pdf_is_array(c, obj))
            path.push_back({obj, 0, pdf_array_len(c, obj), false});
        else if (isEmptyName(c, obj))
            w.emptyName = true;
        w.deepest = std::max(w.deepest, path.size());
    };
    enter(pdf_trailer(c, doc));
    while (!path.empty()) {
        Frame& f = path.back();
        if (f.next >= f.count) {
            path.pop_back();
            continue;
        }
        const int i = f.next++;
        pdf_obj* const container = f.obj;
        const bool inDict = f.dict;
        pdf_obj* value = inDict ? pdf_dict_get_val(c, container, i) : pdf_array_get(c, container, i);
        if (inDict && isEmptyName(c, pdf_dict_get_key(c, container, i)))
            w.emptyName = true;
        if (inDict && isCutName(c, pdf_dict_get_key(c, container, i)))
            w.cutName = true;
        bool skip = false;
        while (!skip && pdf_is_indirect(c, value)) {
            const int num = pdf_to_num(c, value);
            if (num <= 0 || num >= len || w.seen[static_cast<size_t>(num)]) {
                skip = true;
                break;
            }
            w.seen[static_cast<size_t>(num)] = 1;
            bool failed = false;
            pdf_obj* const target = loadCached(c, doc, num, failed);
            if (failed) {
                w.unreadable.push_back(num);
                skip = true;
            } else if (pdf_is_dict(c, target) &&
                       pdf_name_eq(c, pdf_dict_get(c, target, PDF_NAME(Type)), PDF_NAME(Page)) &&
                       !contains(livePages, num)) {
                w.deadPages.push_back(num);
                skip = true;
            } else {
                if (parmsMismatch(c, target) && isStream(c, doc, num))
                    w.oddParms.push_back(num);
                value = target;
            }
        }
        if (!skip)
            enter(value);
    }
}

// Takes away a /DecodeParms that doesn't fit its /Filter, as other writers do: an empty list
// means no parameters, and a one-entry list beside a single filter is that entry.
void mendDecodeParms(fz_context* c, pdf_document* doc, const std::vector<int>& nums)
{
    for (int num : nums) {
        pdf_obj* dict = pdf_load_object(c, doc, num);
        pdf_drop_obj(c, dict);
        pdf_obj* parms = pdf_dict_get(c, dict, PDF_NAME(DecodeParms));
        pdf_obj* filter = pdf_dict_get(c, dict, PDF_NAME(Filter));
        if (pdf_is_name(c, filter) && pdf_is_array(c, parms) && pdf_array_len(c, parms) == 1 &&
            pdf_is_dict(c, pdf_array_get(c, parms, 0)))
            pdf_dict_put(c, dict, PDF_NAME(DecodeParms), pdf_array_get(c, parms, 0));
        else if (!pdf_is_array(c, parms) || pdf_array_len(c, parms) == 0 || !pdf_is_array(c, filter))
            pdf_dict_del(c, dict, PDF_NAME(DecodeParms));
    }
}

// Drops every object the walk did not reach, so that nothing else of the file is read while
// writing (a broken object stream that nothing uses can't fail the save).
void dropUnreached(fz_context* c, pdf_document* doc, const Walk& w)
{
    const int len = static_cast<int>(w.seen.size());
    for (int num = 1; num < len; ++num) {
        if (!w.seen[static_cast<size_t>(num)] && pdf_get_xref_entry_no_null(c, doc, num)->type != 'f')
            pdf_delete_object(c, doc, num);
    }
}

// The names longer than MuPDF reads that `content` uses, as the bytes of each name (after its
// #xx escapes). A name inside a string is found too, which does no harm: it only counts when a
// resource's cut name begins it.
std::vector<QByteArray> longNames(const QByteArray& content)
{
    const auto delimiter = [](char ch) {
        return std::strchr("()<>[]{}/%", ch) != nullptr || ch == ' ' || ch == '\n' || ch == '\r' ||
               ch == '\t' || ch == '\f' || ch == '\0';
    };
    const auto hex = [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; };
    std::vector<QByteArray> names;
    const qsizetype n = content.size();
    for (qsizetype i = content.indexOf('/'); i >= 0 && i < n; i = content.indexOf('/', i)) {
        QByteArray name;
        for (++i; i < n && !delimiter(content[i]); ++i) {
            if (content[i] == '#' && i + 2 < n && hex(content[i + 1]) && hex(content[i + 2])) {
                name += char(content.mid(i + 1, 2).toInt(nullptr, 16));
                i += 2;
            } else {
                name += content[i];
            }
        }
        if (size_t(name.size()) > kReadNameLength)
            names.push_back(name);
    }
    return names;
}

// The decoded data of a stream, or null when it can't be read.
fz_buffer* decodedStream(fz_context* c, pdf_obj* stream)
{
    fz_buffer* buf = nullptr;
    fz_var(buf);
    fz_try(c)
    {
        if (pdf_is_stream(c, stream))
            buf = pdf_load_stream(c, stream);
    }
    fz_catch(c)
    {
        buf = nullptr;
    }
    return buf;
}

// Renames key `from` of `dict` to `to`.
void renameKey(fz_context* c, pdf_obj* dict, const char* from, const char* to, pdf_obj* value)
{
    fz_try(c)
    {
        pdf_dict_puts(c, dict, to, value);
        pdf_dict_dels(c, dict, from);
    }
    fz_catch(c)
    {
        rethrow(c, kWriteFailed);
    }
}

// The decoded bytes of what `holder` draws: a page's contents, or a form's own stream. Empty
// when it can't be read.
QByteArray drawnContent(fz_context* c, pdf_document* doc, int num, pdf_obj* holder)
{
    QByteArray out;
    std::vector<pdf_obj*> streams;
    if (isStream(c, doc, num)) {
        streams.push_back(pdf_new_indirect(c, doc, num, 0));
    } else {
        pdf_obj* contents = pdf_dict_get(c, holder, PDF_NAME(Contents));
        if (pdf_is_array(c, contents)) {
            for (int k = 0; k < pdf_array_len(c, contents); ++k)
                streams.push_back(pdf_keep_obj(c, pdf_array_get(c, contents, k)));
        } else if (contents) {
            streams.push_back(pdf_keep_obj(c, contents));
        }
    }
    for (pdf_obj* stream : streams) {
        fz_buffer* buf = decodedStream(c, stream);
        out += detail::toByteArray(buf);
        out += '\n';
        fz_drop_buffer(c, buf);
        pdf_drop_obj(c, stream);
    }
    return out;
}

// MuPDF cuts a name longer than it reads where it parses a dictionary, but a content stream is
// written as the file had it: a resource named that long would be named one way where it is
// defined and another where it is used, and other readers would find nothing. The resources
// get back the names their contents use.
void restoreCutNames(fz_context* c, pdf_document* doc, const std::vector<char>& seen)
{
    pdf_obj* const kinds[] = {PDF_NAME(Font),    PDF_NAME(XObject), PDF_NAME(ExtGState),
                              PDF_NAME(ColorSpace), PDF_NAME(Pattern), PDF_NAME(Shading),
                              PDF_NAME(Properties)};
    for (int num = 1; num < int(seen.size()); ++num) {
        if (!seen[size_t(num)])
            continue;
        bool failed = false;
        pdf_obj* holder = loadCached(c, doc, num, failed);
        pdf_obj* resources = pdf_dict_get(c, holder, PDF_NAME(Resources));
        if (!resources && pdf_name_eq(c, pdf_dict_get(c, holder, PDF_NAME(Type)), PDF_NAME(Page)))
            resources = pdf_dict_get_inheritable(c, holder, PDF_NAME(Resources));
        if (failed || !pdf_is_dict(c, resources))
            continue;
        std::vector<pdf_obj*> cut; // the dictionaries holding a cut name
        for (pdf_obj* kind : kinds) {
            pdf_obj* dict = pdf_dict_get(c, resources, kind);
            for (int k = 0; k < pdf_dict_len(c, dict); ++k) {
                if (isCutName(c, pdf_dict_get_key(c, dict, k))) {
                    cut.push_back(dict);
                    break;
                }
            }
        }
        if (cut.empty())
            continue;
        const std::vector<QByteArray> names = longNames(drawnContent(c, doc, num, holder));
        for (const QByteArray& full : names) {
            const QByteArray shortName = full.left(qsizetype(kReadNameLength));
            for (pdf_obj* dict : cut) {
                pdf_obj* value = pdf_dict_gets(c, dict, shortName.constData());
                if (!value || pdf_dict_gets(c, dict, full.constData()))
                    continue;
                renameKey(c, dict, shortName.constData(), full.constData(), value);
            }
        }
    }
}

// Makes the copy ready for the collector: pages out of the page tree and everything that leads
// to them are cut, objects nothing reaches are dropped, unreadable ones read as null (or the
// write fails, naming the page that uses one), and stream parameters are mended. Answers whether
// some name is empty.
bool prepareCopy(pdf_document* doc, std::vector<char>& keep)
{
    const std::vector<int> live = livePageNums(doc);
    Walk w;
    walkFromTrailer(ctx(), doc, live, w);
    if (w.deepest > kMaxNesting)
        throw Error(Error::Kind::Damaged, QStringLiteral("The document is nested too deeply to be saved."));
    std::sort(w.unreadable.begin(), w.unreadable.end());
    refuseWhenAPageUses(doc, w.unreadable);
    std::sort(w.deadPages.begin(), w.deadPages.end());
    std::vector<int> deadAnnots;
    for (int num : w.deadPages) {
        const std::vector<int> nums = annotationNums(doc, num);
        deadAnnots.insert(deadAnnots.end(), nums.begin(), nums.end());
    }
    std::sort(deadAnnots.begin(), deadAnnots.end());
    if (!w.deadPages.empty()) {
        // Structure elements keep the text of deleted pages in their replacement texts.
        detail::dropTextOfPages(doc, w.deadPages);
        cutReferences(doc, w.deadPages, deadAnnots);
    }
    detail::guarded(kWriteFailed, [&](fz_context* c) {
        for (int num : w.unreadable)
            pdf_update_object(c, doc, num, PDF_NULL);
        mendDecodeParms(c, doc, w.oddParms);
        dropUnreached(c, doc, w);
    });
    if (w.cutName)
        restoreCutNames(ctx(), doc, w.seen);
    if (w.deadPages.empty()) {
        keep = std::move(w.seen);
    } else {
        // Cutting the deleted pages left what only they reached (their annotations' appearances,
        // say) unreached: walk again, so that none of it is written.
        Walk again;
        walkFromTrailer(ctx(), doc, live, again);
        keep = std::move(again.seen);
    }
    return w.emptyName;
}

// Writes a document straight from its own objects, changed or not (packed into object streams
// or not), when walking it finds nothing to mend (no deleted page still named, no unreadable
// object, no name cut short, no stream parameters to fix): no copy of it is written out and read
// back, and it is left as it was. Answers whether it did. Call with the document locked, on a
// deep stack.
bool packDirectly(detail::DocumentData& d, const QByteArray& target, bool compress,
                   bool objectStreams, bool durable)
{
    std::vector<int> live = detail::pageList(d);
    std::sort(live.begin(), live.end());
    Walk w;
    walkFromTrailer(ctx(), d.doc, live, w);
    if (w.deepest > kMaxNesting || !w.deadPages.empty() || !w.unreadable.empty() ||
        !w.oddParms.empty() || w.cutName)
        return false;
    detail::packDocument(d.doc, w.seen, target, !w.emptyName, compress, objectStreams, durable);
    return true;
}

QByteArray randomPassword()
{
    QByteArray bytes(24, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 6);
    return bytes.toHex();
}

QByteArray ownerPasswordFor(const Encryption& e)
{
    QByteArray owner = e.ownerPassword.toUtf8();
    const QByteArray user = e.userPassword.toUtf8();
    if (owner.isEmpty())
        owner = user.isEmpty() ? randomPassword() : user;
    return owner;
}

void setPasswords(pdf_write_options& opts, const Encryption& e)
{
    const QByteArray user = e.userPassword.toUtf8();
    const QByteArray owner = ownerPasswordFor(e);
    if (user.size() >= int(sizeof opts.upwd_utf8) || owner.size() >= int(sizeof opts.opwd_utf8))
        throw Error(QStringLiteral("The password is too long."));
    std::memcpy(opts.upwd_utf8, user.constData(), static_cast<size_t>(user.size()) + 1);
    std::memcpy(opts.opwd_utf8, owner.constData(), static_cast<size_t>(owner.size()) + 1);
}

ParvelQpdfFinishFn qpdfFinish()
{
    static const auto fn = reinterpret_cast<ParvelQpdfFinishFn>(detail::qpdfSymbol("parvel_qpdf_finish"));
    if (!fn)
        throw Error(QStringLiteral("The document couldn't be written: the part that packs and protects PDF files is missing."));
    return fn;
}


// Cleans a copy of the document and writes it: the steps shared by writing to memory and to a
// file.
class CleanCopy {
public:
    CleanCopy(const Document& document, const WriteOptions& options)
        : m_options(options), m_document(document)
    {
        if (document.isNull())
            throw Error(QStringLiteral("There is no document to write."));
        const auto& d = document.data();
        {
            Lock lock(d->mutex);
            // A tree that needs mending is mended before anything is written from it.
            detail::checkPageTree(*d);
            m_password = d->password;
            if (!m_options.encryption && !m_options.removeProtection)
                m_options.encryption = d->protection;
            int dirty = 0;
            detail::guarded(kWriteFailed, [&](fz_context* c) {
                dirty = pdf_has_unsaved_changes(c, d->doc);
                m_protected = d->doc->crypt != nullptr;
                m_packed = d->packed || d->doc->has_xref_streams != 0;
            });
            // Once changed, always written out: writing may clear MuPDF's flag again.
            if (dirty || d->changeCount > 0)
                d->modifiedSinceOpen = true;
        }

        switch (m_options.garbage) {
        case WriteOptions::Garbage::Collect: m_opts.do_garbage = 1; break;
        case WriteOptions::Garbage::Compact: m_opts.do_garbage = 2; break;
        case WriteOptions::Garbage::Deduplicate: m_opts.do_garbage = 3; break;
        }
        m_opts.do_compress = m_options.compress;
        m_opts.do_compress_images = m_options.compress;
        m_opts.do_compress_fonts = m_options.compress;
        m_objectStreams = m_options.objectStreams.value_or(m_packed);
        // A protected document stays protected: qpdf copies its protection onto the cleaned
        // file, whichever password opened it (an empty one for a file that only restricts).
        m_keepProtection = !m_options.encryption && m_protected && !m_options.removeProtection;
        m_viaQpdf = m_objectStreams || m_keepProtection;
        // Without protection to give or keep, our own writer writes the file straight from a
        // document's objects, packed or not; merging duplicates is left to MuPDF's collector.
        m_writeOurselves = !m_options.encryption && !m_keepProtection && m_options.compress &&
                           m_options.garbage != WriteOptions::Garbage::Deduplicate;
        m_opts.do_encrypt = PDF_ENCRYPT_NONE;
        if (m_options.encryption && !m_viaQpdf) {
            m_opts.do_encrypt = PDF_ENCRYPT_AES_256;
            m_opts.permissions = static_cast<int>(m_options.encryption->permissions | 0xFFFFF0C0u);
            setPasswords(m_opts, *m_options.encryption);
        }
        // A document that we write may need no copy at all: see writeTo.
        if (!m_writeOurselves)
            openCleanCopy();
    }

    // Reads the copy to clean (the document's source, or the document written out plainly when
    // it changed) and cleans it.
    void openCleanCopy()
    {
        const auto& d = m_document.data();
        {
            Lock lock(d->mutex);
            // An untouched document is its source, bytes or file; no need to write it out first.
            // The file is read again through our own descriptor of it, which still reaches the
            // file opened even when another one was renamed over its name since.
            if (d->source.isEmpty() && d->file)
                m_originalPath = "/proc/self/fd/" + QByteArray::number(fileno(d->file));
            else if (!d->source.isEmpty())
                m_originalBytes = d->source;
            if (!d->modifiedSinceOpen && (!m_originalPath.isEmpty() || !m_originalBytes.isNull())) {
                m_sourcePath = m_originalPath;
                m_sourceBytes = m_originalBytes;
            } else {
                m_plain = std::make_unique<ScratchFile>(scratchFolder());
                m_sourcePath = m_plain->native();
                runOnLargeStack([&] { writePlain(d->doc, m_sourcePath); });
            }
        }
        openCopy(m_copy, m_sourcePath, m_sourceBytes.isNull() ? nullptr : &m_sourceBytes, m_password);
        runOnLargeStack([&] { m_emptyName = prepareCopy(m_copy.doc, m_keep); });
        m_opts.do_pretty = m_emptyName;
    }

    // Writes the cleaned file to `path` (replacing what is there); a `durable` one is to take
    // the place of a file, a scratch one only to be read back.
    void writeTo(const QString& path, bool durable)
    {
        const QByteArray target = QFile::encodeName(path);
        if (!m_copy.doc) {
            // Packed from the document itself, edited or not, unless it needs mending, which only
            // a copy may get: a changed document then needs no plain copy written and read back.
            const auto& d = m_document.data();
            bool packed = false;
            {
                Lock lock(d->mutex);
                runOnLargeStack([&] {
                    packed = packDirectly(*d, target, m_opts.do_compress, m_objectStreams, durable);
                });
            }
            if (packed)
                return;
            openCleanCopy();
        }
        if (m_writeOurselves) {
            // Packing needs no qpdf, nor a file written to be read back: the cleaned copy is
            // written as it is.
            runOnLargeStack([&] {
                detail::packDocument(m_copy.doc, m_keep, target, !m_emptyName, true,
                                     m_objectStreams, durable);
            });
            return;
        }
        if (!m_viaQpdf) {
            runOnLargeStack([&] { writeDocumentTo(m_copy.doc, m_opts, target); });
            return;
        }
        const ScratchFile cleaned(QFileInfo(path).absolutePath());
        runOnLargeStack([&] { writeDocumentTo(m_copy.doc, m_opts, cleaned.native()); });
        if (!m_options.encryption && !m_keepProtection && m_opts.do_compress) {
            // Merging duplicates is MuPDF's: its cleaned file is read back object by object and
            // written with object streams, without the copy (written out now) held beside it.
            m_copy.reset();
            runOnLargeStack([&] {
                detail::packObjectStreams(cleaned.native(), target, !m_emptyName, durable);
            });
            return;
        }
        ParvelQpdfJob job{};
        job.inputPath = cleaned.native().constData();
        const QByteArray cleanedPath = cleaned.native();
        job.inputPath = cleanedPath.constData();
        job.outputPath = target.constData();
        job.objectStreams = m_objectStreams;
        QByteArray user, owner;
        if (m_options.encryption) {
            user = m_options.encryption->userPassword.toUtf8();
            owner = ownerPasswordFor(*m_options.encryption);
            job.encrypt = 1;
            job.userPassword = user.constData();
            job.ownerPassword = owner.constData();
            job.permissions = m_options.encryption->permissions;
        } else if (m_keepProtection) {
            // From the file the document was read from: a changed document's plain copy carries
            // no protection.
            job.keepFromPath = m_originalPath.isEmpty() ? nullptr : m_originalPath.constData();
            job.keepFromData = m_originalBytes.isNull() ? nullptr : m_originalBytes.constData();
            job.keepFromSize = static_cast<size_t>(m_originalBytes.size());
            job.keepPassword = m_password.constData();
        }
        if (qpdfFinish()(&job) != 0)
            throw Error(QStringLiteral("%1: %2").arg(QString::fromUtf8(kWriteFailed), QString::fromUtf8(job.error)));
    }

    QByteArray toBytes()
    {
        const ScratchFile out(scratchFolder());
        writeTo(out.path, false);
        QFile file(out.path);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(Error::Kind::Io, QStringLiteral("The document couldn't be written: %1").arg(file.errorString()));
        return file.readAll();
    }

    // Writes straight to a temporary file beside `path` and renames it over `path`, so that the
    // document is never held in memory whole and the old file stays whole until then.
    void toFile(const QString& path)
    {
        const QString name = QFileInfo(path).fileName();
        const QString folder = QFileInfo(path).absolutePath();
        QTemporaryFile temp(folder + QStringLiteral("/.") + name + kSaveMark + pidPart() + QStringLiteral("XXXXXX"));
        if (!temp.open())
            throw Error(Error::Kind::Io, QStringLiteral("“%1” couldn't be saved: %2").arg(name, temp.errorString()));
        temp.close();
        try {
            writeTo(temp.fileName(), true);
        } catch (const Error& e) {
            if (e.kind() == Error::Kind::Damaged)
                throw;
            throw Error(Error::Kind::Io, QStringLiteral("“%1” couldn't be saved: %2").arg(name, e.message()));
        }
        // MuPDF and qpdf replace the file they write to, so reach the new one by its name.
        QFile written(temp.fileName());
        if (!written.open(QIODevice::ReadOnly) || ::fsync(written.handle()) != 0)
            throw Error(Error::Kind::Io, QStringLiteral("“%1” couldn't be saved: the disk didn't take it.").arg(name));
        written.close();
        // The new file takes the place, and the access rights, of the old one; a file that
        // replaces none has the rights the umask gives a new file, not the temporary's 0600.
        takeDocumentMode(temp.fileName(), path);
        if (::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
            throw Error(Error::Kind::Io, QStringLiteral("“%1” couldn't be saved: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
        temp.setAutoRemove(false);
        // The rename is only on the disk once the folder is: after a power cut the folder could
        // still name the old file, or neither.
        const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }

private:
    WriteOptions m_options;
    Document m_document;
    std::vector<char> m_keep;             // by object number: what the cleaned copy still reaches
    std::unique_ptr<ScratchFile> m_plain; // the live document written plainly, when it changed
    QByteArray m_sourcePath;              // the file the copy reads from, when it reads a file
    QByteArray m_sourceBytes;             // the bytes the copy reads from, otherwise
    QByteArray m_originalPath;            // the file the document was read from, if any
    QByteArray m_originalBytes;           // or the bytes it was read from
    QByteArray m_password;
    OwnedDocument m_copy; // after its sources: it reads from them and must go first
    pdf_write_options m_opts = pdf_default_write_options;
    bool m_protected = false;
    bool m_packed = false;
    bool m_emptyName = false;
    bool m_objectStreams = false;
    bool m_keepProtection = false;
    bool m_viaQpdf = false;
    bool m_writeOurselves = false;
};

} // namespace

QByteArray writeToBytes(const Document& document, const WriteOptions& options)
{
    return CleanCopy(document, options).toBytes();
}

QByteArray writePageToBytes(const Page& page, const WriteOptions& options)
{
    if (page.isNull())
        throw Error(QStringLiteral("There is no page to write."));
    Document single = Document::create();
    single.insertPage(0, single.copyPage(page));
    return writeToBytes(single, options);
}

void writeToFile(const Document& document, const QString& path, const WriteOptions& options)
{
    CleanCopy(document, options).toFile(path);
}

namespace {

// The process id in a scratch file's name: after the prefix, in `.parvel-write-<pid>-…`; after
// the mark, in `.<name>.parvel-save-<pid>-…`. 0 when the name is not one of ours.
pid_t scratchOwner(const QString& fileName)
{
    qsizetype at = -1;
    if (fileName.startsWith(kScratchPrefix))
        at = kScratchPrefix.size();
    else if (fileName.startsWith(QLatin1Char('.')) && fileName.contains(kSaveMark))
        at = fileName.lastIndexOf(kSaveMark) + kSaveMark.size();
    if (at < 0)
        return 0;
    const qsizetype dash = fileName.indexOf(QLatin1Char('-'), at);
    bool ok = false;
    const long pid = dash > at ? fileName.mid(at, dash - at).toLong(&ok) : 0;
    return ok && pid > 0 ? pid_t(pid) : 0;
}

bool processGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

QString scratchFolder()
{
    return QDir::tempPath();
}

QString scratchFileTemplate(const QString& folder)
{
    return folder + QLatin1Char('/') + kScratchPrefix + pidPart() + QStringLiteral("XXXXXX");
}

int sweepScratchFiles(const QString& folder)
{
    int removed = 0;
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList({kScratchPrefix + QLatin1Char('*'), QStringLiteral(".*") + kSaveMark + QLatin1Char('*')},
                          QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const pid_t owner = scratchOwner(entry.fileName());
        // Only our own regular files, left by a process that is gone: a save still running in
        // another instance keeps its files.
        if (owner == 0 || owner == ::getpid() || entry.isSymLink() || entry.ownerId() != ::getuid() ||
            !processGone(owner))
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

} // namespace parvel::pdf
