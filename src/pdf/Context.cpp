#include "pdf/Context.h"

#include "pdf/RenderGuard.h"

#include <QString>

#include <array>
#include <mutex>

namespace parvel::pdf {
namespace {

std::array<std::mutex, FZ_LOCK_MAX> g_locks;
// Locks other than the allocator's own, which MuPDF holds around every allocation.
thread_local int t_locksHeld = 0;

void lockFn(void*, int lock)
{
    g_locks[lock].lock();
    if (lock != FZ_LOCK_ALLOC)
        ++t_locksHeld;
}

void unlockFn(void*, int lock)
{
    if (lock != FZ_LOCK_ALLOC)
        --t_locksHeld;
    g_locks[lock].unlock();
}

} // namespace

bool detail::holdsLibraryLock()
{
    return t_locksHeld > 0;
}

namespace {

fz_context* root()
{
    // Never dropped: clones may outlive any static destructor order we could choose.
    static fz_context* r = [] {
        static fz_locks_context locks{nullptr, lockFn, unlockFn};
        // Every MuPDF allocation goes through the budgeted allocator, so that a page being drawn
        // can be held to its memory limit.
        fz_context* c = fz_new_context(detail::budgetedAllocator(), &locks, FZ_STORE_DEFAULT);
        if (!c)
            throw Error(QStringLiteral("The PDF library could not start."));
        fz_register_document_handlers(c);
        // MuPDF prints warnings for every oddity of a file; we report failures ourselves.
        fz_set_warning_callback(c, [](void*, const char*) {}, nullptr);
        fz_set_error_callback(c, [](void*, const char*) {}, nullptr);
        return c;
    }();
    return r;
}

// The thread's clone lives in a plain pointer, which stays readable for as long as the thread
// runs; `ThreadContext` only drops it when the thread ends. Static objects are destroyed after
// the main thread's thread-locals, and one holding a document needs a context to let it go: it
// gets a fresh clone that is left to the process's exit.
thread_local fz_context* t_context = nullptr;
thread_local bool t_ended = false;

struct ThreadContext {
    ~ThreadContext()
    {
        if (t_context)
            fz_drop_context(t_context);
        t_context = nullptr;
        t_ended = true;
    }
};

} // namespace

fz_context* ctx()
{
    if (!t_context) {
        t_context = fz_clone_context(root());
        if (!t_context)
            throw Error(QStringLiteral("The PDF library could not start on this thread."));
        if (!t_ended) {
            thread_local ThreadContext dropper;
            (void)dropper;
        }
    }
    return t_context;
}

void rethrow(fz_context* c, const char* what)
{
    const QString detail = QString::fromUtf8(fz_caught_message(c));
    const QString message = what ? QString::fromUtf8(what) + QStringLiteral(": ") + detail : detail;
    throw Error(Error::Kind::Generic, message);
}

} // namespace parvel::pdf
