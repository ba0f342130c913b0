#pragma once

#include "pdf/Document.h"

#include <QByteArray>
#include <QImage>

#include <qcorotask.h>

#include <functional>
#include <optional>

namespace parvel {

// The ten settings of the "looks scanned" effect.
struct ScanSettings {
    bool gray = true;
    double rotate = 1.0;     // base turn of every page, degrees; positive turns clockwise
    double rotateVar = 0.5;  // largest random extra turn, degrees
    double blur = 0.3;       // Gaussian sigma, in pixels of the rendered picture
    double noise = 0.1;      // strength of the speckle; 0 for none
    bool border = false;     // a one-pixel black frame
    double scale = 2.0;      // pixels per point
    double brightness = 1.0; // multiplier of red, green and blue
    double yellowish = 0.0;  // share of a sepia tone
    double contrast = 1.0;   // around mid-grey

    bool operator==(const ScanSettings&) const = default;
};

// One step of SplitMix64 seeded by the page index: the page's random value in [0, 1). It
// depends on nothing else, so a page turns the same in the preview and in the saved file.
double scanUnitValue(int pageIndex);
// The page's turn in degrees: `rotate` plus its share of `rotateVar`.
double scanTurnDegrees(const ScanSettings& settings, int pageIndex);

// Pixels per point for a page of `points` at `scale`, lowered when the picture would pass about
// 64 million pixels, so that a huge page never needs gigabytes.
double scanRasterScale(QSizeF points, double scale);

// One page drawn as a scanner would have seen it: turned, softened, greyed or tinted, on white
// paper, speckled with `noise` (stretched over the page; a null image for none) and framed on
// request. The size is the page as shown (its crop box, upright) at the settings' scale. A null
// image when the page has no area or can't be drawn. Safe on any thread.
QImage renderScanned(const pdf::Page& page, const ScanSettings& settings, int pageIndex,
                     const QImage& noise);

// A new PDF of every page as a JPEG picture (quality 92, stored as it was encoded) on a page of
// the shown crop box's size. Pages that can't be drawn are left out without a word. Each page
// is drawn on a worker thread; `progress` hears the fraction done on the calling thread after
// each page written. Nothing when the PDF can't be made.
QCoro::Task<std::optional<QByteArray>> makeScannedPDF(pdf::Document document, ScanSettings settings,
                                                      std::function<void(double)> progress);

} // namespace parvel
