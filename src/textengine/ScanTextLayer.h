#pragma once

#include "pdf/TextEngineDocument.h"

#include <QByteArray>

namespace parvel {

// Turns a scanned page into real text from an editing plan (the JSON of ScanText::planJSON):
// each cover is painted in its paper colour over the scanned line, and each paragraph is set as
// real page text in a standard font of its family and weight (letters outside its encoding in an
// embedded font that has them), line by line where the recognizer found the lines. The plan's frame
// is the upright page; its "rotation" turns everything back onto the page's own coordinates, so the
// text reads upright in a reader. Throws EngineError for a plan that can't be read or a page that
// can't be changed.
void applyScanPlan(const pdf::TextEngineDocument& document, int page, const QByteArray& planJson);

} // namespace parvel
