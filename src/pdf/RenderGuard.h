#pragma once

// Internal to src/pdf: the time and memory limit around one drawing or text-reading call.

#include "pdf/Context.h"
#include "pdf/RenderLimits.h"

#include <atomic>
#include <cstdint>

namespace parvel::pdf::detail {

// The memory a thread may hold through MuPDF while a guard is active on it. Allocations are
// charged to the budget of the thread that made them (and given back when that thread frees them
// under the same guard); past the limit MuPDF's allocations fail.
struct MemoryBudget {
    uint64_t id = 0;
    size_t limit = 0;
    size_t used = 0;
    bool exceeded = false;
    std::atomic<bool>* stop = nullptr;      // set once the guarded work's time is up
    std::atomic<bool>* outerStop = nullptr; // the same of the guard this one is inside
};

// Arms the limits for the calling thread: pass cookie() to MuPDF's run calls; a watchdog sets its
// abort flag once the thread has spent its processor time, and from then on the thread's
// allocations through MuPDF fail, which stops the decoders that never look at the flag. After
// the run, call check(), which throws Error when a limit was reached (MuPDF may stop early
// without reporting an error). Create it before fz_try.
class RenderGuard {
public:
    // What the page is being read for, which the messages name.
    enum class Work { Draw, Read };
    explicit RenderGuard(Work work = Work::Draw);
    ~RenderGuard();
    RenderGuard(const RenderGuard&) = delete;
    RenderGuard& operator=(const RenderGuard&) = delete;

    fz_cookie* cookie() { return &m_cookie; }
    bool limitReached() const;
    // Throws the Error that names the limit reached; does nothing when none was.
    void check() const;

private:
    friend struct Watchdog;
    Work m_work;
    fz_cookie m_cookie{};
    std::atomic<bool> m_timedOut{false};
    MemoryBudget m_budget;
    MemoryBudget* m_outer = nullptr;
    const std::atomic<bool>* m_ownerStop = nullptr; // see PageWorkScope
};

// How many guards are armed in the process right now (for tests: a worker's page is being read).
int activeGuards();

// Whether the calling thread holds one of MuPDF's locks (other than the allocator's). A failed allocation makes MuPDF empty
// its store, and dropping what it held (a font) can take the very lock the thread holds, so
// allocations made under a lock are never refused for the budget.
bool holdsLibraryLock();

// MuPDF's allocator for the root context: plain malloc with the thread's budget applied.
fz_alloc_context* budgetedAllocator();

} // namespace parvel::pdf::detail
