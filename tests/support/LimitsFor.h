#pragma once

#include "pdf/RenderLimits.h"

#include <chrono>

namespace parvel::test {

// Sets the process's page limits for one test and puts the earlier ones back when it ends, on
// a failed assertion too: a later test must never find a page allowed a minute.
class LimitsFor {
public:
    explicit LimitsFor(pdf::RenderLimits limits) : m_saved(pdf::renderLimits())
    {
        pdf::setRenderLimits(limits);
    }
    // Another time for a page, the same memory.
    explicit LimitsFor(std::chrono::milliseconds time)
        : LimitsFor(pdf::RenderLimits{time, pdf::renderLimits().bytes})
    {
    }
    ~LimitsFor() { pdf::setRenderLimits(m_saved); }
    LimitsFor(const LimitsFor&) = delete;
    LimitsFor& operator=(const LimitsFor&) = delete;

    const pdf::RenderLimits& saved() const { return m_saved; }

private:
    pdf::RenderLimits m_saved;
};

} // namespace parvel::test
