#pragma once

// Shared by the text files of src/pdf only.

#include "pdf/Internal.h"
#include "pdf/TextPage.h"

#include <mutex>
#include <optional>
#include <vector>

namespace parvel::pdf::detail {

// A page's characters as MuPDF gives them, still in device space, in reading order.
struct RawChar {
    int c;
    fz_quad quad;
    // Where the glyph sits, its size and its font's ascent and descent (em units), for boxes
    // measured the way redaction measures glyphs.
    fz_point origin;
    float size;
    float ascender, descender;
};
struct RawLine {
    fz_point dir;
    int first; // index into RawText::chars
    int count;
};
struct RawText {
    std::vector<RawChar> chars;
    std::vector<RawLine> lines; // lines with at least one character
};

// What of a page's drawing its text is read from: its content; its content and its annotations'
// and form fields' appearances together, as readers extract it; or the content's text followed
// by the appearances' in lines of their own (so the content's characters come first, numbered
// as they are in the content's own reading).
enum class TextLayers { Contents, Together, ContentsThenMarks };

// Reads the page's content text (with `annotations`, also the text its annotations' appearances
// show, as readers extract it). Returns holding the document's lock, with the text as the
// document now shows it. Reads from the side reading (see SidePage) while the document is
// unchanged, without the lock, so call it unlocked where the caller can. Throws Error.
[[nodiscard]] std::unique_lock<DocumentMutex> extractText(const Page& page, RawText& out,
                                                          bool annotations = false);
// The same for `layers`; `contentChars` gets how many of the characters are the content's.
[[nodiscard]] std::unique_lock<DocumentMutex> extractText(const Page& page, RawText& out,
                                                          TextLayers layers,
                                                          size_t* contentChars = nullptr);
// The centre of a character's box as redaction measures glyphs (its advance along the line, the
// font's ascent and descent within sane bounds across it), in device space.
fz_point glyphCentre(const RawChar& ch);
// One em up from a character's baseline, in device space, as its quad shows it; none when the
// quad is flat.
std::optional<fz_point> glyphEmUp(const RawChar& ch);
// Where each glyph that the annotations of `page` show lands (the centre of its box, through
// `ctm` after the page's own transform), with the object number of the annotation showing it.
// Clips are not applied: some readers extract an appearance's text even where its box cuts it
// off, and MuPDF's text extraction leaves such text out. Call with the document locked.
struct AnnotationGlyph {
    int annotation;
    int c; // the character it stands for
    fz_point centre;
};
std::vector<AnnotationGlyph> annotationGlyphs(fz_context* c, pdf_page* page, fz_matrix ctm);
// The same, adding to `out` and throwing as MuPDF does, for use inside fz_try.
void collectAnnotationGlyphs(fz_context* c, pdf_page* page, fz_matrix ctm,
                             std::vector<AnnotationGlyph>& out);
// The TextPage of what extractText() read of the page's content (the cached one when there is
// one).
TextPage textPageFrom(const Page& page, const RawText& text);
// A TextPage of any reading of the page, made anew (never cached, since it may hold more than
// the page's content).
TextPage textPageOf(const Page& page, const RawText& text);

} // namespace parvel::pdf::detail
