#pragma once

#include <QString>

namespace parvel {

namespace pdf {
class Page;
}

// Whether a page looks like a scan whose text hasn't been recognised yet: next to no text
// (fewer than 20 characters once trimmed) over a picture that covers at least half of it. A
// blank page, a short note or a form has no such picture; a scan with its text layer has text.
bool looksScanned(const QString& pageText, double pictureCoverage);

// The same, read from the page. A page that can't be read does not look scanned.
bool pageLooksScanned(const pdf::Page& page);

} // namespace parvel
