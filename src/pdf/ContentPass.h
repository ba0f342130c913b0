#pragma once

// Internal to src/pdf: runs a content stream through MuPDF's sanitising filter into a new
// stream, with hooks on the operators that redaction, picture edits and text rewriting change.
// This is the one place that sets MuPDF's filter processor up.
//
// The filter keeps what it is fed (balanced, with only the resources it uses), and hands each
// glyph to a text callback; the hooks here follow the graphics state (with the selected font),
// hold paths back until they are painted, show each text operator's strings to the rewrite
// before the filter sees their glyphs, and give each form XObject and picture to the rewrite
// that owns the pass.
// Every function that takes an fz_context is called inside an fz_try: MuPDF errors longjmp.

#include "pdf/Context.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace parvel::pdf::detail {

struct ContentPass;

enum class PathOpKind { m, l, c, v, y, h, re };
enum class PaintOp { S, s, F, f, fEvenOdd, B, BEvenOdd, b, bEvenOdd, n };

// What a rewrite does with the parts of a stream. Each hook runs inside MuPDF's interpreter:
// it may throw MuPDF errors (fz_throw) and must not let a C++ exception out.
struct ContentRewrite {
    virtual ~ContentRewrite() = default;

    pdf_document* doc = nullptr;
    pdf_filter_options options{}; // text_filter and opaque set by the rewrite
    // The limits of the run (a RenderGuard's), when it has any: a run cut short by them fails,
    // never leaving a page with part of its content.
    fz_cookie* cookie = nullptr;

    // Paths: whether they are held back until painted (then paintPath decides).
    virtual bool holdsPaths() const { return false; }
    // Called with the held path's operators still unsent; sends what should be drawn.
    virtual void paintPath(fz_context* c, ContentPass& pass, PaintOp op);
    // Pictures drawn by Do (name set) or inline (name null); sends what should be drawn.
    virtual void drawImage(fz_context* c, ContentPass& pass, const char* name, fz_image* image,
                           const char* colorspace);
    // Form XObjects; sends what should be drawn.
    virtual void drawForm(fz_context* c, ContentPass& pass, const char* name, pdf_obj* form,
                          pdf_obj* pageResources);
    // Text shown by Tj, ' and " (`str`, `len`) or TJ (`array`), seen before the operator goes on
    // to the filter, whose text callback then gets its glyphs one by one.
    virtual void showText(fz_context*, ContentPass&, const char* /*str*/, size_t /*len*/,
                          pdf_obj* /*array*/)
    {
    }
    // Whether every show operator is sent with the text matrix set absolutely (Tm) and the
    // horizontal scaling folded into it. The filter places text after glyphs it removed by
    // tracking positions itself, and it gets two things wrong: a text object left empty takes
    // its Td along into the next one (which then lands elsewhere), and under Tz it scales the
    // gap it leaves for removed glyphs twice. A rewrite that removes glyphs asks for this.
    virtual bool absoluteText() const { return false; }
    // Called once a stream's run is complete, with its new resources still open to change.
    virtual void passEnded(fz_context*, ContentPass&) {}
    // Called when a marked-content sequence with a property list opens (it is the pass's last
    // `marked`), with the list as resolved.
    virtual void sequenceOpened(fz_context*, ContentPass&, pdf_obj* /*properties*/) {}

    // Marked-content sequences whose property lists are sent without /ActualText, /Alt and /E:
    // pairs of a pass's serial and the sequence's ordinal in that pass's stream (BDC order).
    std::vector<std::pair<int, int>> blankedSequences;

    // Forgets the passes of an earlier run, so that a second run numbers its passes the same.
    void resetPasses() noexcept { m_passes.clear(); }
    const std::deque<ContentPass>& passes() const { return m_passes; }

    // One pass per stream run, kept here so that no C++ object lives in MuPDF's stack frames.
    // Null when out of memory.
    ContentPass* newPass() noexcept;

private:
    std::deque<ContentPass> m_passes;
};

struct PathOp {
    PathOpKind kind;
    float v[6];
};

// A marked-content sequence open in a stream (BDC or BMC).
struct MarkedSequence {
    int ordinal = -1;        // its place among the stream's BDC operators; -1 for BMC
    int mcid = -1;           // its /MCID, when its property list has one
    bool inlineText = false; // its inline property list carries replacement text
    std::string named;       // the name of its property list in the resources, if named
    bool lostGlyph = false;  // a glyph inside it was removed
    int replacement = -1;    // for the rewrite's own use (see sequenceOpened)
};

struct ContentPass {
    struct GState {
        fz_matrix ctm = fz_identity; // maps user space onto the page (with `base`)
        float lineWidth = 1;
        pdf_font_desc* font = nullptr; // selected by Tf; lives as long as the stream's run
        pdf_obj* fontDict = nullptr;   // its dictionary in the stream's resources (may be null)
        // The text state, tracked for absoluteText().
        float charSpace = 0, wordSpace = 0, scale = 1, leading = 0, size = 0;
        // The content stream of the tiling pattern that fills, or null for any other fill, and
        // the name the stream's resources give it.
        pdf_obj* fillPattern = nullptr;
        char fillPatternName[64] = {};
    };

    ContentRewrite* rewrite = nullptr;
    ContentPass* outer = nullptr;
    int depth = 0;                 // 0 for the page's own content, 1 and more for forms
    bool wholeCell = false;        // the content of a tiling pattern's cell (see instanceForm)
    fz_matrix base = fz_identity;  // where the stream's space lies on the page
    pdf_processor* proc = nullptr; // the filter being hooked
    pdf_processor orig{};          // its own operators
    pdf_obj* oldResources = nullptr;
    pdf_obj* newResources = nullptr;
    std::vector<GState> gstates{GState{}};
    std::vector<PathOp> path; // held back until painted
    int clip = 0;             // 0, or 1 for W and 2 for W* pending on the held path
    // The text and line matrices of the current text object, as the stream sets them
    // (absoluteText() only).
    fz_matrix tm = fz_identity;
    fz_matrix tlm = fz_identity;
    bool outOfMemory = false;
    int freshNames = 0;
    int serial = 0;                     // the order in which the rewrite made this pass
    int structParents = -1;             // the stream's key in the structure tree's parent tree
    int sequences = 0;                  // BDC operators seen so far
    std::vector<MarkedSequence> marked; // open marked-content sequences, innermost last
    // What lost glyphs in this stream, recorded as they close (or at the stream's end).
    std::vector<MarkedSequence> lostSequences;

    // Records that a glyph drawn now was removed: every marked-content sequence around it, in
    // this stream and in the streams that draw it, lost text.
    void glyphRemoved();

    // The current mapping from user space onto the page.
    fz_matrix pageCtm() const { return fz_concat(gstates.back().ctm, base); }
    float lineWidth() const { return gstates.back().lineWidth; }

    // Send operators on to the filter, bypassing the hooks.
    void sendPath(fz_context* c);
    void sendClip(fz_context* c);
    void sendPaint(fz_context* c, PaintOp op);
    void sendDo(fz_context* c, const char* name, fz_image* image);
    // A name for a new XObject that neither the old nor the new resources use, registered in the
    // new resources with `obj`. `buf` gets the name.
    void addXObject(fz_context* c, pdf_obj* obj, char* buf, int size);
};

// The pass whose stream is being run on this thread, or null.
ContentPass* currentPass();

// Replacement texts a property list or structure element can carry: what assistive technology
// and text extraction read instead of, or beside, the glyphs.
bool dropsReplacementText(fz_context* c, pdf_obj* dict);

// Runs `stm` (drawn with `resources`) through the filter in `pass`. The new stream's bytes go
// to *outBuffer and its resources to *outResources (both owned by the caller afterwards).
void runPass(fz_context* c, ContentPass& pass, pdf_obj* stm, pdf_obj* resources, int structParents,
             fz_buffer** outBuffer, pdf_obj** outResources);

// runPass over a page's own content stream, with the page's resources and StructParents.
void runPagePass(fz_context* c, ContentPass& pass, pdf_page* page, fz_buffer** outBuffer,
                 pdf_obj** outResources);

// A copy of `form`, owned by the caller, whose content went through `rewrite` as drawn at
// `placement` (user space of the stream that draws it onto the page). A tiling pattern is
// copied the same way (`cell` set, `placement` the space its matrix starts from): its pass is
// marked as a cell's, since what it draws repeats over the whole filled shape.
pdf_obj* instanceForm(fz_context* c, ContentRewrite& rewrite, ContentPass& outer, pdf_obj* form,
                      pdf_obj* pageResources, fz_matrix placement, bool cell = false);

// The page-space bounds of the held path, widened by half the line width when stroked.
fz_rect heldPathBounds(const ContentPass& pass, bool stroked);

bool paintStrokes(PaintOp op);

} // namespace parvel::pdf::detail
