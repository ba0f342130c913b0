#pragma once

// Internal to src/pdf: walks a page's content stream and records every glyph and picture it
// draws, for the page-text engine.

#include "pdf/Context.h"
#include "pdf/TextEngineDocument.h"

#include <unordered_map>
#include <vector>

namespace parvel::pdf {

// The fonts a document's pages use, described once per font (the character coverage of a
// font takes a while to work out and is asked for on every page that uses it).
class FontCache {
public:
    FontCache() = default;
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;
    ~FontCache() { clear(); }

    // The description of a loaded font; `dict` is its font dictionary (may be null).
    const EngineFont& describe(fz_context* c, pdf_font_desc* desc, pdf_obj* dict);
    void clear();

private:
    std::unordered_map<pdf_font_desc*, EngineFont> m_fonts;
    std::vector<pdf_font_desc*> m_kept;
};

// The glyphs and pictures of a page, in drawing order, in PDF user space. Call with the
// document locked. Throws Error.
EnginePageContent walkPage(pdf_document* doc, int index, FontCache& fonts);

} // namespace parvel::pdf
