#pragma once

#include <functional>

class QObject;

namespace parvel {

class PageView;

// Runs `then` once, behind the paint that shows `view` with every visible tile in: work that can
// wait must not hold up the page it waits for. Queued at once when the view already has them all
// (or there is no view), and run after `fallbackMs` anyway when the page takes long or fails.
// Nothing runs once `context` is gone.
void afterPaintedSharp(PageView* view, QObject* context, std::function<void()> then,
                       int fallbackMs = 1000);

} // namespace parvel
