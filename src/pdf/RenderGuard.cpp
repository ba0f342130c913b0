#include "pdf/RenderGuard.h"

#include "pdf/Error.h"
#include "pdf/PageWorkStop.h"

#include <QString>

#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <vector>

#include <pthread.h>
#include <time.h>
#include <mutex>
#include <thread>

namespace parvel::pdf {

namespace {

std::mutex g_limitsMutex;
RenderLimits g_limits;

} // namespace

RenderLimits renderLimits()
{
    std::lock_guard lock(g_limitsMutex);
    return g_limits;
}

void setRenderLimits(const RenderLimits& limits)
{
    std::lock_guard lock(g_limitsMutex);
    g_limits = limits;
}

} // namespace parvel::pdf

namespace parvel::pdf::detail {

namespace {

thread_local MemoryBudget* t_budget = nullptr;
// The owner's switch of the page work on this thread (see PageWorkScope).
thread_local const std::atomic<bool>* t_ownerStop = nullptr;
std::atomic<bool> g_stopped{false};
std::atomic<uint64_t> g_nextBudget{1};

// Each block carries its size and the budget it was charged to, in front of what MuPDF sees
// (16 bytes keep malloc's alignment).
struct alignas(16) Header {
    size_t size;
    uint64_t owner;
};
static_assert(sizeof(Header) == 16);

bool charge(MemoryBudget* b, size_t more, size_t less)
{
    if (!b)
        return true;
    // Past its time, the work gets no more memory: a decoder that never looks at the abort flag
    // (a picture's, deep in its own loops) stops at its next allocation.
    const auto stopped = [](const std::atomic<bool>* flag) {
        return flag && flag->load(std::memory_order_relaxed);
    };
    const size_t base = b->used >= less ? b->used - less : 0;
    if (more > 0 && holdsLibraryLock()) {
        b->used = base > SIZE_MAX - more ? SIZE_MAX : base + more;
        return true;
    }
    if (more > 0 && (stopped(b->stop) || stopped(b->outerStop)))
        return false;
    if (more > b->limit || base > b->limit - more) {
        b->exceeded = true;
        return false;
    }
    b->used = base + more;
    return true;
}

void* budgetMalloc(void*, size_t size)
{
    MemoryBudget* b = t_budget;
    if (size > SIZE_MAX - sizeof(Header) || !charge(b, size, 0))
        return nullptr;
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (!h) {
        if (b)
            b->used -= size;
        return nullptr;
    }
    h->size = size;
    h->owner = b ? b->id : 0;
    return h + 1;
}

void budgetFree(void*, void* ptr)
{
    if (!ptr)
        return;
    Header* h = static_cast<Header*>(ptr) - 1;
    MemoryBudget* b = t_budget;
    if (b && h->owner == b->id)
        b->used = b->used >= h->size ? b->used - h->size : 0;
    std::free(h);
}

void* budgetRealloc(void* user, void* ptr, size_t size)
{
    if (!ptr)
        return budgetMalloc(user, size);
    if (size == 0) {
        budgetFree(user, ptr);
        return nullptr;
    }
    Header* h = static_cast<Header*>(ptr) - 1;
    MemoryBudget* b = t_budget;
    const size_t old = h->size;
    const size_t before = b ? b->used : 0;
    if (size > SIZE_MAX - sizeof(Header) || !charge(b, size, b && h->owner == b->id ? old : 0))
        return nullptr;
    auto* n = static_cast<Header*>(std::realloc(h, sizeof(Header) + size));
    if (!n) {
        if (b)
            b->used = before;
        return nullptr;
    }
    n->size = size;
    n->owner = b ? b->id : 0;
    return n + 1;
}

} // namespace

fz_alloc_context* budgetedAllocator()
{
    static fz_alloc_context alloc{nullptr, budgetMalloc, budgetRealloc, budgetFree};
    return &alloc;
}

// One thread for every guard: sets a guard's abort flag once the thread it guards has spent
// its time on the processor. Processor time, not time on the clock: on a busy machine an
// ordinary page waits for the processor as long as it takes, and a page that fails must fail
// whatever else runs beside it.
struct Watchdog {
    // How often the guarded threads' clocks are read: a few times a second costs nothing and
    // ends a page within a fraction of its limit.
    static constexpr auto kPoll = std::chrono::milliseconds(20);

    struct Entry {
        RenderGuard* guard;
        clockid_t clock;
        std::chrono::nanoseconds until; // on that clock
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Entry> guarded;

    static Watchdog& instance()
    {
        // Never destroyed: guards may end during static destruction.
        static Watchdog* w = [] {
            auto* dog = new Watchdog;
            std::thread([dog] { dog->run(); }).detach();
            return dog;
        }();
        return *w;
    }

    static std::optional<std::chrono::nanoseconds> spent(clockid_t clock)
    {
        timespec ts{};
        if (::clock_gettime(clock, &ts) != 0)
            return std::nullopt;
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (guarded.empty()) {
                wake.wait(lock);
                continue;
            }
            for (auto it = guarded.begin(); it != guarded.end();) {
                const std::optional<std::chrono::nanoseconds> now = spent(it->clock);
                // A clock that can't be read any more belongs to a thread that is gone.
                const std::atomic<bool>* owner = it->guard->m_ownerStop;
                if (!now || *now >= it->until || (owner && owner->load(std::memory_order_relaxed))) {
                    it->guard->m_timedOut = true;
                    it->guard->m_cookie.abort = 1;
                    it = guarded.erase(it);
                } else {
                    ++it;
                }
            }
            wake.wait_for(lock, kPoll);
        }
    }

    void add(RenderGuard* guard, std::chrono::milliseconds limit)
    {
        clockid_t clock{};
        if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0)
            clock = CLOCK_THREAD_CPUTIME_ID; // read by the watchdog, it would be its own: never due
        const std::chrono::nanoseconds start = spent(CLOCK_THREAD_CPUTIME_ID).value_or(std::chrono::nanoseconds(0));
        std::lock_guard lock(mutex);
        const bool first = guarded.empty();
        guarded.push_back({guard, clock, start + limit});
        if (first)
            wake.notify_one();
    }

    void stopAll()
    {
        std::lock_guard lock(mutex);
        g_stopped = true;
        for (const Entry& e : guarded) {
            e.guard->m_timedOut = true;
            e.guard->m_cookie.abort = 1;
        }
        guarded.clear();
    }

    void remove(RenderGuard* guard)
    {
        std::lock_guard lock(mutex);
        std::erase_if(guarded, [guard](const Entry& e) { return e.guard == guard; });
    }
};

} // namespace parvel::pdf::detail

namespace parvel::pdf {

PageWorkScope::PageWorkScope(const PageWorkStop& stop)
    : m_flag(stop.m_flag), m_outer(detail::t_ownerStop)
{
    detail::t_ownerStop = m_flag.get();
}

PageWorkScope::~PageWorkScope()
{
    detail::t_ownerStop = m_outer;
}

void stopAllPageWork()
{
    detail::Watchdog::instance().stopAll();
}

} // namespace parvel::pdf

namespace parvel::pdf::detail {

int activeGuards()
{
    Watchdog& dog = Watchdog::instance();
    std::lock_guard lock(dog.mutex);
    return int(dog.guarded.size());
}

RenderGuard::RenderGuard(Work work) : m_work(work)
{
    const RenderLimits limits = renderLimits();
    m_budget.id = g_nextBudget++;
    m_budget.limit = limits.bytes;
    m_budget.stop = &m_timedOut;
    // A guard inside another (a recording made while a page is drawn) shares the outer limit.
    m_outer = t_budget;
    if (m_outer) {
        m_budget.limit = m_outer->limit > m_outer->used ? m_outer->limit - m_outer->used : 0;
        m_budget.outerStop = m_outer->stop;
    }
    t_budget = &m_budget;
    m_ownerStop = t_ownerStop;
    if (g_stopped || (m_ownerStop && m_ownerStop->load(std::memory_order_relaxed))) {
        m_timedOut = true;
        m_cookie.abort = 1;
        return;
    }
    Watchdog::instance().add(this, limits.time);
}

RenderGuard::~RenderGuard()
{
    Watchdog::instance().remove(this);
    t_budget = m_outer;
    if (m_outer && m_budget.exceeded)
        m_outer->exceeded = true;
    // MuPDF keeps what it made of a picture it couldn't finish decoding (a blank one) and would
    // draw that next time as if it were the picture; drop it, so the page fails again instead.
    if (m_budget.exceeded || m_timedOut)
        fz_empty_store(ctx());
}

bool RenderGuard::limitReached() const
{
    return m_timedOut || m_budget.exceeded;
}

void RenderGuard::check() const
{
    const bool reading = m_work == Work::Read;
    // Past its time, allocations fail too: the time is what stopped it.
    if (m_timedOut)
        throw Error(reading ? QStringLiteral("This page takes too long to read.")
                            : QStringLiteral("This page takes too long to draw."));
    if (m_budget.exceeded)
        throw Error(reading ? QStringLiteral("This page needs too much memory to be read.")
                            : QStringLiteral("This page needs too much memory to be drawn."));
}

} // namespace parvel::pdf::detail
