#pragma once

#include <QPointer>
#include <QString>

#include <qcorotask.h>

#include <functional>

namespace parvel {

class DocState;

// "Add Screenshot as Page": a screenshot the person takes becomes a page right after the page
// shown, as one undo step ("Insert Pictures"), and that page is shown. A cancelled capture
// changes nothing. The capture's file is removed once used.
QCoro::Task<> addScreenshotPage(QPointer<DocState> state);

// "New PDF from Screenshot": a one-page PDF of a screenshot, written to the private temporary
// folder as "Screenshot.pdf" and handed to `open` (which opens it as a new untitled document and
// may let the file go at once). Nothing when the capture was cancelled or its picture can't be
// read. `unavailable` is told when this desktop offers no way to take one.
QCoro::Task<> newPDFFromScreenshot(std::function<void(const QString& pdf)> open,
                                   std::function<void()> unavailable);

} // namespace parvel
