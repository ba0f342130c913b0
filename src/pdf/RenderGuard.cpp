#include "pdf/RenderGuard.h"

#include "pdf/Error.h"

#include <QString>

#include <condition_variable>
#include <cstdlib>
#include <map>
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
    const size_t base = b->used >= less ? b->used - less : 0;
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

// One thread for every guard: sets a guard's abort flag at its deadline.
struct Watchdog {
    using Clock = std::chrono::steady_clock;

    std::mutex mutex;
    std::condition_variable wake;
    std::multimap<Clock::time_point, RenderGuard*> due;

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

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (due.empty()) {
                wake.wait(lock);
                continue;
            }
            const auto first = due.begin();
            // A copy: the entry may be removed while this thread waits.
            const Clock::time_point when = first->first;
            if (Clock::now() < when) {
                wake.wait_until(lock, when);
                continue;
            }
            first->second->m_timedOut = true;
            first->second->m_cookie.abort = 1;
            due.erase(first);
        }
    }

    void add(RenderGuard* guard, Clock::time_point when)
    {
        std::lock_guard lock(mutex);
        const bool sooner = due.empty() || when < due.begin()->first;
        due.emplace(when, guard);
        if (sooner)
            wake.notify_one();
    }

    void remove(RenderGuard* guard)
    {
        std::lock_guard lock(mutex);
        for (auto it = due.begin(); it != due.end(); ++it) {
            if (it->second == guard) {
                due.erase(it);
                return;
            }
        }
    }
};

RenderGuard::RenderGuard()
{
    const RenderLimits limits = renderLimits();
    m_budget.id = g_nextBudget++;
    m_budget.limit = limits.bytes;
    // A guard inside another (a recording made while a page is drawn) shares the outer limit.
    m_outer = t_budget;
    if (m_outer) {
        m_budget.limit = m_outer->limit > m_outer->used ? m_outer->limit - m_outer->used : 0;
    }
    t_budget = &m_budget;
    Watchdog::instance().add(this, Watchdog::Clock::now() + limits.time);
}

RenderGuard::~RenderGuard()
{
    Watchdog::instance().remove(this);
    t_budget = m_outer;
    if (m_outer && m_budget.exceeded)
        m_outer->exceeded = true;
    // MuPDF keeps what it made of a picture it couldn't finish decoding (a blank one) and would
    // draw that next time as if it were the picture; drop it, so the page fails again instead.
    if (m_budget.exceeded)
        fz_empty_store(ctx());
}

bool RenderGuard::limitReached() const
{
    return m_timedOut || m_budget.exceeded;
}

void RenderGuard::check() const
{
    if (m_budget.exceeded)
        throw Error(QStringLiteral("This page needs too much memory to be drawn."));
    if (m_timedOut)
        throw Error(QStringLiteral("This page takes too long to draw."));
}

} // namespace parvel::pdf::detail
