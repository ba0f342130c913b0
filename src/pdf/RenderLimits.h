#pragma once

#include <chrono>
#include <cstddef>

namespace parvel::pdf {

// How much processor time one page may take and how much memory it may hold while it is drawn
// or its text read (one call: a whole page, one tile, one recording). A page past either limit
// fails with an Error saying so, instead of drawing for ever or taking the machine's memory.
// The time is the thread's time on the processor, so a busy machine fails no ordinary page.
struct RenderLimits {
    std::chrono::milliseconds time{5000};
    size_t bytes = size_t(256) << 20;
};

RenderLimits renderLimits();
// For the whole process; takes effect for calls that start afterwards.
void setRenderLimits(const RenderLimits& limits);
// The program is ending: every page being drawn or read stops now (its call fails as one past
// its time), and so does every one started afterwards, so that no worker holds the end up.
void stopAllPageWork();

} // namespace parvel::pdf
