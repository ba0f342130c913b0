#include "document/ScannedPages.h"

#include "pdf/Error.h"
#include "pdf/Page.h"

namespace parvel {

bool looksScanned(const QString& pageText, double pictureCoverage)
{
    return pageText.trimmed().size() < 20 && pictureCoverage >= 0.5;
}

bool pageLooksScanned(const pdf::Page& page)
{
    try {
        const QString text = page.text();
        // Pictures are looked for only on a page with next to no text.
        return looksScanned(text, looksScanned(text, 1) ? page.pictureCoverage() : 0);
    } catch (const pdf::Error&) {
        return false;
    }
}

} // namespace parvel
