#pragma once

#include <atomic>
#include <memory>

namespace parvel::pdf {

// A way for the owner of page work (a window's canvas, its thumbnails) to stop it at once. Every
// page drawn or read on a thread while a PageWorkScope of this lives there stops when stop() is
// called (its call fails as one past its time), and so does every one started under it
// afterwards. Copies share one switch. A view stops its own when it closes, so that closing
// never waits for a hostile page its workers are decoding; other views go on.
class PageWorkStop {
public:
    PageWorkStop() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}
    void stop() const { m_flag->store(true, std::memory_order_relaxed); }
    bool stopped() const { return m_flag->load(std::memory_order_relaxed); }

private:
    friend class PageWorkScope;
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// Puts the page work the calling thread does while this lives under `stop`. Scopes nest; the
// innermost one counts.
class PageWorkScope {
public:
    explicit PageWorkScope(const PageWorkStop& stop);
    ~PageWorkScope();
    PageWorkScope(const PageWorkScope&) = delete;
    PageWorkScope& operator=(const PageWorkScope&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
    const std::atomic<bool>* m_outer = nullptr;
};

} // namespace parvel::pdf
