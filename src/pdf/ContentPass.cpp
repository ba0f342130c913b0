/*
 * Runs a content stream through MuPDF's filter processor with its operator callbacks swapped for
 * hooks, and collects the rewritten stream and its resources. The hooks record graphics, text and
 * marked-content state in the current pass, consult the rewrite about text, images, forms and held
 * paths, and forward to the callbacks saved by install. They find their pass through a
 * thread-local pointer that runPass sets and restores, so a form drawn within a stream can have a
 * nested pass of its own. MuPDF errors leave by longjmp, so hooks that allocate turn C++
 * exceptions into MuPDF errors.
 */
#include "pdf/ContentPass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace parvel::pdf::detail {
namespace {

// Forms inside forms are rare beyond a few levels; a loop of forms drawing each other is not.
constexpr int kMaxFormDepth = 24;

// The pass whose stream is being interpreted on this thread. The callbacks' arguments have no room
// for a pointer of ours, so the hooks reach their state through this one.
thread_local ContentPass* t_pass = nullptr;

// For use by hooks during a run; outside runPass the pointer is null, and currentPass is the one
// to ask.
ContentPass& current()
{
    return *t_pass;
}

// A C++ allocation failed inside a hook: report it the only way MuPDF understands.
[[noreturn]] void outOfMemory(fz_context* c)
{
    fz_throw(c, FZ_ERROR_MEMORY, "out of memory while rewriting page content");
}

// Appends an operator to the held path instead of sending it. A failed allocation is first noted
// in a flag and thrown after the handler has ended, because fz_throw leaves by longjmp and must
// not jump out of a C++ catch block. The other hooks that grow a vector follow the same pattern.
void holdOp(fz_context* c, PathOpKind kind, std::initializer_list<float> values)
{
    ContentPass& p = current();
    // Six slots are enough for c, the operator with the most operands; unused ones stay 0.
    PathOp op{kind, {0, 0, 0, 0, 0, 0}};
    int i = 0;
    for (float v : values)
        op.v[i++] = v;
    bool failed = false;
    try {
        p.path.push_back(op);
    } catch (...) {
        failed = true;
    }
    if (failed)
        outOfMemory(c);
}

// Graphics state.

void hook_q(fz_context* c, pdf_processor* proc)
{
    ContentPass& p = current();
    bool failed = false;
    try {
        // The top entry is duplicated and the copy takes the changes that follow, so dropping it
        // at Q brings the saved state back.
        p.gstates.push_back(p.gstates.back());
    } catch (...) {
        failed = true;
    }
    if (failed)
        outOfMemory(c);
    p.orig.op_q(c, proc);
}

void hook_Q(fz_context* c, pdf_processor* proc)
{
    ContentPass& p = current();
    // The bottom entry stays even when a damaged stream has more Q than q, since the hooks read
    // back() without checking for an empty stack.
    if (p.gstates.size() > 1)
        p.gstates.pop_back();
    p.orig.op_Q(c, proc);
}

void hook_cm(fz_context* c, pdf_processor* proc, float a, float b, float cc, float d, float e,
             float f)
{
    ContentPass& p = current();
    // The new matrix goes on the left, so a point passes through it before the older one. Under a
    // CTM that scales by 2, a cm moving by 10 shifts the drawing by 20.
    p.gstates.back().ctm = fz_concat(fz_make_matrix(a, b, cc, d, e, f), p.gstates.back().ctm);
    p.orig.op_cm(c, proc, a, b, cc, d, e, f);
}

void hook_w(fz_context* c, pdf_processor* proc, float width)
{
    ContentPass& p = current();
    p.gstates.back().lineWidth = width;
    p.orig.op_w(c, proc, width);
}

// Text: the font follows the graphics state; what each operator shows goes to the rewrite first.

bool absolute()
{
    // Chooses between two ways of handling text. In absolute mode the positioning operators are
    // folded into tm and each shown string gets a Tm of its own; otherwise they pass through to
    // the filter as written.
    return current().rewrite->absoluteText();
}

// The text matrix as the filter is told it: the horizontal scaling folded in, since the filter
// itself always works unscaled (it never sees Tz).
void sendTextMatrix(fz_context* c, ContentPass& p)
{
    // Scaling applies before the text matrix: at Tz 50 an identity matrix goes out as 0.5 0 0 1 0
    // 0. p.tm itself stays unscaled, because space and advance bring the scale into their own
    // steps.
    const fz_matrix m = fz_concat(fz_scale(p.gstates.back().scale, 1), p.tm);
    p.orig.op_Tm(c, p.proc, m.a, m.b, m.c, m.d, m.e, m.f);
}

// The offset counts from the start of the current line, not from where the last string ended. With
// the line at (100, 700), a move of (0, -14) leads to (100, 686) however much text was shown.
void moveLine(ContentPass& p, float tx, float ty)
{
    p.tlm = fz_pre_translate(p.tlm, tx, ty);
    p.tm = p.tlm;
}

// A displacement along the writing direction, in unscaled text space units (word spacing or a
// TJ number).
void space(ContentPass& p, float t)
{
    // Horizontal scaling acts on x alone, so a vertical font's step along y goes without it. With
    // no font set, writing counts as horizontal.
    const ContentPass::GState& g = p.gstates.back();
    if (g.font && g.font->wmode)
        p.tm = fz_pre_translate(p.tm, 0, t);
    else
        p.tm = fz_pre_translate(p.tm, t * g.scale, 0);
}

// Moves the text matrix past a shown string, glyph by glyph as the interpreter does.
void advance(fz_context* c, ContentPass& p, const unsigned char* s, size_t len)
{
    const ContentPass::GState& g = p.gstates.back();
    pdf_font_desc* font = g.font;
    // Without an encoding the bytes can't be split into characters, so the matrix stays where it
    // is.
    if (!font || !font->encoding)
        return;
    unsigned char* at = const_cast<unsigned char*>(s);
    unsigned char* end = at + len;
    while (at < end) {
        unsigned int cpt = 0;
        // At least one byte is consumed even if the decoder reports none, or the loop would not
        // end.
        const int n = std::max(1, pdf_decode_cmap(font->encoding, at, end, &cpt));
        at += n;
        const int cid = pdf_lookup_cmap(font->encoding, cpt);
        // A code without a CID adds no glyph width and no character spacing, but word spacing
        // below is still considered.
        if (cid >= 0) {
            if (font->wmode) {
                const pdf_vmtx v = pdf_lookup_vmtx(c, font, cid);
                p.tm = fz_pre_translate(p.tm, 0, v.w * 0.001f * g.size + g.charSpace);
            } else {
                // Widths are in thousandths of the font size. A width of 500 at size 12 with
                // character spacing 1 and scale 0.5 moves by (6 + 1) * 0.5 = 3.5 units.
                const pdf_hmtx h = pdf_lookup_hmtx(c, font, cid);
                p.tm = fz_pre_translate(p.tm, (h.w * 0.001f * g.size + g.charSpace) * g.scale, 0);
            }
        }
        // PDF applies word spacing to the single-byte code 32; a longer code that decodes to 32
        // gets none.
        if (cpt == 32 && n == 1)
            space(p, g.wordSpace);
    }
}

void advanceArray(fz_context* c, ContentPass& p, pdf_obj* array)
{
    // A number in the array is subtracted from the position, in thousandths of the font size: -250
    // at size 12 moves 3 units forward, 250 moves 3 back. Items that are neither strings nor
    // numbers are passed over.
    const int n = pdf_array_len(c, array);
    for (int i = 0; i < n; ++i) {
        pdf_obj* item = pdf_array_get(c, array, i);
        if (pdf_is_string(c, item))
            advance(c, p, reinterpret_cast<const unsigned char*>(pdf_to_str_buf(c, item)),
                    pdf_to_str_len(c, item));
        else if (pdf_is_number(c, item))
            space(p, -pdf_to_real(c, item) * p.gstates.back().size * 0.001f);
    }
}

void hook_Tf(fz_context* c, pdf_processor* proc, const char* name, pdf_font_desc* font, float size)
{
    ContentPass& p = current();
    ContentPass::GState& g = p.gstates.back();
    g.font = font;
    g.size = size;
    // The name is looked up in the resources the stream came with, not in the new ones, which fill
    // up as the filter meets names in use. An unknown name leaves this null.
    g.fontDict = pdf_dict_gets(c, pdf_dict_get(c, p.oldResources, PDF_NAME(Font)), name);
    p.orig.op_Tf(c, proc, name, font, size);
}

void hook_Tc(fz_context* c, pdf_processor* proc, float value)
{
    current().gstates.back().charSpace = value;
    current().orig.op_Tc(c, proc, value);
}

void hook_Tw(fz_context* c, pdf_processor* proc, float value)
{
    current().gstates.back().wordSpace = value;
    current().orig.op_Tw(c, proc, value);
}

void hook_TL(fz_context* c, pdf_processor* proc, float value)
{
    current().gstates.back().leading = value;
    current().orig.op_TL(c, proc, value);
}

void hook_Tz(fz_context* c, pdf_processor* proc, float value)
{
    // The operand is a percentage, so 100 becomes 1. In absolute mode the filter isn't told:
    // sendTextMatrix already puts the scale into the matrix, and it would count twice.
    current().gstates.back().scale = value / 100;
    if (!absolute())
        current().orig.op_Tz(c, proc, value);
}

void hook_BT(fz_context* c, pdf_processor* proc)
{
    ContentPass& p = current();
    // Both matrices start afresh with each text object; nothing carries over from the one before.
    p.tm = p.tlm = fz_identity;
    p.orig.op_BT(c, proc);
}

void hook_Td(fz_context* c, pdf_processor* proc, float tx, float ty)
{
    // Outside absolute mode tm and tlm follow BT and Tm but not line moves or shown text, so they
    // can't be relied on for the current position there.
    if (absolute())
        moveLine(current(), tx, ty);
    else
        current().orig.op_Td(c, proc, tx, ty);
}

void hook_TD(fz_context* c, pdf_processor* proc, float tx, float ty)
{
    ContentPass& p = current();
    // Set in both modes, as TD does by definition: TD 0 -14 gives a leading of 14, and a later T*
    // goes down by 14 again.
    p.gstates.back().leading = -ty;
    if (absolute())
        moveLine(p, tx, ty);
    else
        p.orig.op_TD(c, proc, tx, ty);
}

void hook_Tstar(fz_context* c, pdf_processor* proc)
{
    ContentPass& p = current();
    if (absolute())
        moveLine(p, 0, -p.gstates.back().leading);
    else
        p.orig.op_Tstar(c, proc);
}

void hook_Tm(fz_context* c, pdf_processor* proc, float a, float b, float cc, float d, float e,
             float f)
{
    ContentPass& p = current();
    // Tm replaces the matrices rather than adding to them. In absolute mode nothing is sent yet;
    // the position goes out with the next shown string.
    p.tm = p.tlm = fz_make_matrix(a, b, cc, d, e, f);
    if (!absolute())
        p.orig.op_Tm(c, proc, a, b, cc, d, e, f);
}

void hook_Tj(fz_context* c, pdf_processor* proc, char* str, size_t len)
{
    ContentPass& p = current();
    // The rewrite sees the string before the filter does, and while tm still points at its first
    // glyph.
    p.rewrite->showText(c, p, str, len, nullptr);
    if (!absolute()) {
        p.orig.op_Tj(c, proc, str, len);
        return;
    }
    // The matrix is sent before the string and advanced after it. Advancing earlier would place
    // the string at its own end.
    sendTextMatrix(c, p);
    p.orig.op_Tj(c, proc, str, len);
    advance(c, p, reinterpret_cast<const unsigned char*>(str), len);
}

void hook_squote(fz_context* c, pdf_processor* proc, char* str, size_t len)
{
    ContentPass& p = current();
    if (!absolute()) {
        p.rewrite->showText(c, p, str, len, nullptr);
        p.orig.op_squote(c, proc, str, len);
        return;
    }
    // The operator is split into its line move and a plain Tj, because the filter hasn't been told
    // of the moves swallowed so far and would start from the wrong line. hook_Tj calls showText,
    // so it isn't called here as well.
    moveLine(p, 0, -p.gstates.back().leading);
    hook_Tj(c, proc, str, len);
}

void hook_dquote(fz_context* c, pdf_processor* proc, float aw, float ac, char* str, size_t len)
{
    ContentPass& p = current();
    if (!absolute()) {
        p.rewrite->showText(c, p, str, len, nullptr);
        p.orig.op_dquote(c, proc, aw, ac, str, len);
        return;
    }
    // The spacings go through their hooks so that both the model and the filter learn them; they
    // stay in force after this string, as the operator requires. They must be set before the
    // string is shown, since advance uses them.
    hook_Tw(c, proc, aw);
    hook_Tc(c, proc, ac);
    moveLine(p, 0, -p.gstates.back().leading);
    hook_Tj(c, proc, str, len);
}

void hook_TJ(fz_context* c, pdf_processor* proc, pdf_obj* array)
{
    ContentPass& p = current();
    // A null string together with an array is how showText recognises a TJ; the other show
    // operators pass a string and a null array.
    p.rewrite->showText(c, p, nullptr, 0, array);
    if (!absolute()) {
        p.orig.op_TJ(c, proc, array);
        return;
    }
    sendTextMatrix(c, p);
    p.orig.op_TJ(c, proc, array);
    advanceArray(c, p, array);
}

// Marked content: which sequences are open, so that a removed glyph can be traced to the
// property lists and structure elements that repeat its text.

bool blanked(const ContentPass& p, int ordinal)
{
    // Ordinals are counted within a pass, so the pass's serial is needed to tell streams apart. A
    // pair fits a later run only if that run creates its passes in the same order.
    const auto& list = p.rewrite->blankedSequences;
    return std::find(list.begin(), list.end(), std::make_pair(p.serial, ordinal)) != list.end();
}

void hook_BDC(fz_context* c, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked)
{
    ContentPass& p = current();
    MarkedSequence m;
    // Every BDC takes a number, with or without replacement text, so that the numbering depends on
    // the stream alone.
    m.ordinal = p.sequences++;
    pdf_obj* mcid = pdf_dict_get(c, cooked, PDF_NAME(MCID));
    if (pdf_is_int(c, mcid))
        m.mcid = pdf_to_int(c, mcid);
    // cooked is the property list itself, while raw is what the stream holds: the list written
    // inline or a name for it. Replacement text is noted as inline text just for the first kind;
    // named lists are dealt with by blankNamedProperties once the pass is over.
    const bool text = pdf_dict_get(c, cooked, PDF_NAME(ActualText)) ||
                      pdf_dict_get(c, cooked, PDF_NAME(Alt)) ||
                      pdf_dict_get(c, cooked, PDF_NAME(E));
    bool failed = false;
    try {
        if (pdf_is_name(c, raw))
            m.named = pdf_to_name(c, raw);
        else
            m.inlineText = text;
        p.marked.push_back(m);
    } catch (...) {
        failed = true;
    }
    if (failed)
        outOfMemory(c);
    // Called after the push, so the rewrite finds the new sequence as the innermost one in
    // p.marked.
    p.rewrite->sequenceOpened(c, p, cooked);
    // Just an inline list with replacement text that the rewrite has marked as blanked needs
    // changing; anything else goes on as it came.
    if (!m.inlineText || !pdf_is_dict(c, raw) || !blanked(p, m.ordinal)) {
        p.orig.op_BDC(c, proc, tag, raw, cooked);
        return;
    }
    // The filter keeps the list until the sequence draws something; it gets a copy of its own.
    pdf_obj* copy = pdf_copy_dict(c, raw);
    fz_try(c)
    {
        dropsReplacementText(c, copy);
        p.orig.op_BDC(c, proc, tag, copy, copy);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, copy);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

void hook_BMC(fz_context* c, pdf_processor* proc, const char* tag)
{
    ContentPass& p = current();
    bool failed = false;
    try {
        // Kept on the stack although it has no properties: EMC closes the innermost sequence, and
        // without this entry the EMC belonging to a BMC would close an enclosing BDC.
        p.marked.push_back(MarkedSequence{});
    } catch (...) {
        failed = true;
    }
    if (failed)
        outOfMemory(c);
    p.orig.op_BMC(c, proc, tag);
}

// Takes the innermost sequence off the stack and records it if a glyph was removed while it was
// open. The stack must not be empty. A negative ordinal is left out, as no number could refer to
// that sequence later.
void closeSequence(fz_context* c, ContentPass& p)
{
    const MarkedSequence m = p.marked.back();
    p.marked.pop_back();
    if (!m.lostGlyph || m.ordinal < 0)
        return;
    bool failed = false;
    try {
        p.lostSequences.push_back(m);
    } catch (...) {
        failed = true;
    }
    if (failed)
        outOfMemory(c);
}

void hook_EMC(fz_context* c, pdf_processor* proc)
{
    ContentPass& p = current();
    // A stray EMC has nothing to close here but is still passed on to the filter.
    if (!p.marked.empty())
        closeSequence(c, p);
    p.orig.op_EMC(c, proc);
}

// Fill colour: which tiling pattern fills, if any.

void hook_sc_pattern(fz_context* c, pdf_processor* proc, const char* name, pdf_pattern* pat, int n,
                     float* color)
{
    ContentPass::GState& g = current().gstates.back();
    // The pattern is identified by its contents object; a null pattern means that no tiling
    // pattern fills.
    g.fillPattern = pat ? pat->contents : nullptr;
    // snprintf cuts a name that doesn't fit, and the shortened form could equal some other
    // pattern's name, hence the length test that follows.
    std::snprintf(g.fillPatternName, sizeof g.fillPatternName, "%s", name ? name : "");
    if (name && std::strlen(name) >= sizeof g.fillPatternName)
        g.fillPatternName[0] = 0; // a name this long is not tracked: never matched
    current().orig.op_sc_pattern(c, proc, name, pat, n, color);
}

void hook_sc_color(fz_context* c, pdf_processor* proc, int n, float* color)
{
    // A plain colour ends the pattern fill, as do cs, g, rg and k below. The pattern's name is
    // left in place, so fillPattern is the field that tells whether a pattern is active.
    current().gstates.back().fillPattern = nullptr;
    current().orig.op_sc_color(c, proc, n, color);
}

void hook_cs(fz_context* c, pdf_processor* proc, const char* name, fz_colorspace* cs)
{
    // Choosing a colour space resets the colour, so even the Pattern space has no pattern until
    // the next colour operator names one.
    current().gstates.back().fillPattern = nullptr;
    current().orig.op_cs(c, proc, name, cs);
}

void hook_g(fz_context* c, pdf_processor* proc, float g)
{
    current().gstates.back().fillPattern = nullptr;
    current().orig.op_g(c, proc, g);
}

void hook_rg(fz_context* c, pdf_processor* proc, float r, float g, float b)
{
    current().gstates.back().fillPattern = nullptr;
    current().orig.op_rg(c, proc, r, g, b);
}

void hook_k(fz_context* c, pdf_processor* proc, float cc, float m, float y, float k)
{
    current().gstates.back().fillPattern = nullptr;
    current().orig.op_k(c, proc, cc, m, y, k);
}

// Path construction: held back when the rewrite wants to see whole paths.

void hook_m(fz_context* c, pdf_processor* proc, float x, float y)
{
    // While paths are held, the filter gets nothing before the painting operator, so the rewrite
    // can still drop or replace the whole path. Sending pieces earlier would leave an unfinished
    // path in the output.
    if (current().rewrite->holdsPaths())
        holdOp(c, PathOpKind::m, {x, y});
    else
        current().orig.op_m(c, proc, x, y);
}

void hook_l(fz_context* c, pdf_processor* proc, float x, float y)
{
    if (current().rewrite->holdsPaths())
        holdOp(c, PathOpKind::l, {x, y});
    else
        current().orig.op_l(c, proc, x, y);
}

void hook_c(fz_context* c, pdf_processor* proc, float x1, float y1, float x2, float y2, float x3,
            float y3)
{
    if (current().rewrite->holdsPaths())
        holdOp(c, PathOpKind::c, {x1, y1, x2, y2, x3, y3});
    else
        current().orig.op_c(c, proc, x1, y1, x2, y2, x3, y3);
}

void hook_v(fz_context* c, pdf_processor* proc, float x2, float y2, float x3, float y3)
{
    // The current point serves as the first control point of v, so two points are held rather than
    // three. In y it is the last control point that coincides with the end.
    if (current().rewrite->holdsPaths())
        holdOp(c, PathOpKind::v, {x2, y2, x3, y3});
    else
        current().orig.op_v(c, proc, x2, y2, x3, y3);
}

void hook_y(fz_context* c, pdf_processor* proc, float x1, float y1, float x3, float y3)
{
    if (current().rewrite->holdsPaths())
        holdOp(c, PathOpKind::y, {x1, y1, x3, y3});
    else
        current().orig.op_y(c, proc, x1, y1, x3, y3);
}

void hook_h(fz_context* c, pdf_processor* proc)
{
    if (current().rewrite->holdsPaths())
        holdOp(c, PathOpKind::h, {});
    else
        current().orig.op_h(c, proc);
}

void hook_re(fz_context* c, pdf_processor* proc, float x, float y, float w, float h)
{
    if (current().rewrite->holdsPaths())
        holdOp(c, PathOpKind::re, {x, y, w, h});
    else
        current().orig.op_re(c, proc, x, y, w, h);
}

void hook_W(fz_context* c, pdf_processor* proc)
{
    // A clip takes effect with the painting operator that follows, so it is remembered until then:
    // 1 for the nonzero rule, 2 for even-odd. If both occur, the later one counts.
    if (current().rewrite->holdsPaths())
        current().clip = 1;
    else
        current().orig.op_W(c, proc);
}

void hook_Wstar(fz_context* c, pdf_processor* proc)
{
    if (current().rewrite->holdsPaths())
        current().clip = 2;
    else
        current().orig.op_Wstar(c, proc);
}

// Path painting.

void paint(fz_context* c, pdf_processor*, PaintOp op)
{
    // All painting operators come through here, n included, since it also ends a path and may put
    // a clip into effect. A rewrite that holds paths may send the path, change it or send nothing.
    ContentPass& p = current();
    if (p.rewrite->holdsPaths())
        p.rewrite->paintPath(c, p, op);
    else
        p.sendPaint(c, op);
    // Cleared even if the rewrite sent nothing, or the dropped path and its clip would join the
    // next one.
    p.path.clear();
    p.clip = 0;
}

void hook_S(fz_context* c, pdf_processor* proc)
{
    paint(c, proc, PaintOp::S);
}
void hook_s(fz_context* c, pdf_processor* proc)
{
    paint(c, proc, PaintOp::s);
}
void hook_F(fz_context* c, pdf_processor* proc)
{
    paint(c, proc, PaintOp::F);
}
void hook_f(fz_context* c, pdf_processor* proc)
{
    paint(c, proc, PaintOp::f);
}
void hook_fstar(fz_context* c, pdf_processor* proc)
{
    paint(c, proc, PaintOp::fEvenOdd);
}
void hook_B(fz_context* c, pdf_processor* proc)
{
    paint(c, proc, PaintOp::B);
}
void hook_Bstar(fz_context* c, pdf_processor* proc)
{
    paint(c, proc, PaintOp::BEvenOdd);
}
void hook_b(fz_context* c, pdf_processor* proc)
{
    paint(c, proc, PaintOp::b);
}
void hook_bstar(fz_context* c, pdf_processor* proc)
{
    paint(c, proc, PaintOp::bEvenOdd);
}
void hook_n(fz_context* c, pdf_processor* proc)
{
    paint(c, proc, PaintOp::n);
}

// Pictures and forms.

void hook_Do_image(fz_context* c, pdf_processor*, const char* name, fz_image* image)
{
    ContentPass& p = current();
    // The hook doesn't forward the image itself; a rewrite that draws nothing in drawImage thereby
    // removes it.
    p.rewrite->drawImage(c, p, name, image, nullptr);
}

void hook_BI(fz_context* c, pdf_processor*, fz_image* image, const char* colorspace)
{
    ContentPass& p = current();
    // A null name marks an inline image, which has no entry in the resources.
    p.rewrite->drawImage(c, p, nullptr, image, colorspace);
}

void hook_Do_form(fz_context* c, pdf_processor*, const char* name, pdf_obj* form,
                  pdf_obj* pageResources)
{
    ContentPass& p = current();
    // As with images, whether the form is drawn is up to the rewrite, which can also draw a
    // rewritten copy from instanceForm.
    p.rewrite->drawForm(c, p, name, form, pageResources);
}

void install(ContentPass& p)
{
    pdf_processor* proc = p.proc;
    // The callbacks must be saved before the first is replaced, or the hooks would end up calling
    // themselves. The copy serves for its function pointers alone: calls still pass p.proc,
    // because the filter's private state lies behind the original structure. Operators without a
    // hook go straight to the filter.
    p.orig = *proc;
    proc->op_q = hook_q;
    proc->op_Q = hook_Q;
    proc->op_cm = hook_cm;
    proc->op_w = hook_w;
    proc->op_Tf = hook_Tf;
    proc->op_sc_pattern = hook_sc_pattern;
    proc->op_sc_color = hook_sc_color;
    proc->op_cs = hook_cs;
    proc->op_g = hook_g;
    proc->op_rg = hook_rg;
    proc->op_k = hook_k;
    proc->op_Tc = hook_Tc;
    proc->op_Tw = hook_Tw;
    proc->op_TL = hook_TL;
    proc->op_Tz = hook_Tz;
    proc->op_BT = hook_BT;
    proc->op_Td = hook_Td;
    proc->op_TD = hook_TD;
    proc->op_Tstar = hook_Tstar;
    proc->op_Tm = hook_Tm;
    proc->op_Tj = hook_Tj;
    proc->op_squote = hook_squote;
    proc->op_dquote = hook_dquote;
    proc->op_TJ = hook_TJ;
    proc->op_m = hook_m;
    proc->op_l = hook_l;
    proc->op_c = hook_c;
    proc->op_v = hook_v;
    proc->op_y = hook_y;
    proc->op_h = hook_h;
    proc->op_re = hook_re;
    proc->op_W = hook_W;
    proc->op_Wstar = hook_Wstar;
    proc->op_S = hook_S;
    proc->op_s = hook_s;
    proc->op_F = hook_F;
    proc->op_f = hook_f;
    proc->op_fstar = hook_fstar;
    proc->op_B = hook_B;
    proc->op_Bstar = hook_Bstar;
    proc->op_b = hook_b;
    proc->op_bstar = hook_bstar;
    proc->op_n = hook_n;
    proc->op_Do_image = hook_Do_image;
    proc->op_BI = hook_BI;
    proc->op_Do_form = hook_Do_form;
    proc->op_BDC = hook_BDC;
    proc->op_BMC = hook_BMC;
    proc->op_EMC = hook_EMC;
}

// A property list named in the resources that lost text goes into the new resources without
// its replacement text (a copy: other streams may name the same list).
void blankNamedProperties(fz_context* c, ContentPass& p)
{
    // Either dictionary may be missing; lookups in a null one find nothing.
    pdf_obj* fresh = pdf_dict_get(c, p.newResources, PDF_NAME(Properties));
    pdf_obj* old = pdf_dict_get(c, p.oldResources, PDF_NAME(Properties));
    for (const MarkedSequence& m : p.lostSequences) {
        if (m.named.empty())
            continue;
        // The new resources come first because the filter may have copied the list there already.
        // When two sequences share a name, the second finds the copy blanked for the first, and
        // doing it again changes nothing.
        pdf_obj* list = pdf_dict_gets(c, fresh, m.named.c_str());
        if (!list)
            list = pdf_dict_gets(c, old, m.named.c_str());
        if (!pdf_is_dict(c, list))
            continue;
        pdf_obj* copy = pdf_copy_dict(c, list);
        fz_try(c)
        {
            // Properties is created at the first list that needs it, so a stream without one gets
            // no empty dictionary.
            if (!fresh)
                fresh = pdf_dict_put_dict(c, p.newResources, PDF_NAME(Properties), 2);
            dropsReplacementText(c, copy);
            pdf_dict_puts(c, fresh, m.named.c_str(), copy);
        }
        fz_always(c)
        {
            pdf_drop_obj(c, copy);
        }
        fz_catch(c)
        {
            fz_rethrow(c);
        }
    }
}

// Grows the rectangle to hold the point. It has to start inside out, with huge minimums and hugely
// negative maximums, so that the first point sets all four sides.
void include(fz_rect& r, fz_point p)
{
    r.x0 = std::min(r.x0, p.x);
    r.y0 = std::min(r.y0, p.y);
    r.x1 = std::max(r.x1, p.x);
    r.y1 = std::max(r.y1, p.y);
}

} // namespace

// Null when no stream is being run on this thread.
ContentPass* currentPass()
{
    return t_pass;
}

// Changes the dictionary in place and tells whether anything was removed. A property list that
// others may share has to be copied before it is passed in.
bool dropsReplacementText(fz_context* c, pdf_obj* dict)
{
    bool any = false;
    for (pdf_obj* key : {PDF_NAME(ActualText), PDF_NAME(Alt), PDF_NAME(E)}) {
        if (pdf_dict_get(c, dict, key)) {
            pdf_dict_del(c, dict, key);
            any = true;
        }
    }
    return any;
}

void ContentPass::glyphRemoved()
{
    // Text inside a form also lies within the sequences open around its Do operator, so the mark
    // climbs through the outer passes. It has to be set while the sequences are still open, since
    // closeSequence reads it.
    for (ContentPass* p = this; p; p = p->outer) {
        for (MarkedSequence& m : p->marked)
            m.lostGlyph = true;
    }
}

// Returns null when memory runs out instead of throwing, so that no C++ exception travels through
// MuPDF's C code; instanceForm turns the null into a MuPDF error.
ContentPass* ContentRewrite::newPass() noexcept
{
    try {
        // Passes are pointed to by nested passes and by t_pass, so the container must not move its
        // elements when it grows.
        ContentPass& p = m_passes.emplace_back();
        p.rewrite = this;
        p.serial = int(m_passes.size()) - 1;
        return &p;
    } catch (...) {
        return nullptr;
    }
}

// The default sends the held path unchanged. The order is fixed by PDF syntax: the clip operator
// stands between the path and the operator that paints it.
void ContentRewrite::paintPath(fz_context* c, ContentPass& pass, PaintOp op)
{
    pass.sendPath(c);
    pass.sendClip(c);
    pass.sendPaint(c, op);
}

// The default draws the image as it was, telling a resource from an inline image by the presence
// of a name.
void ContentRewrite::drawImage(fz_context* c, ContentPass& pass, const char* name, fz_image* image,
                               const char* colorspace)
{
    if (name)
        pass.orig.op_Do_image(c, pass.proc, name, image);
    else
        pass.orig.op_BI(c, pass.proc, image, colorspace);
}

void ContentRewrite::drawForm(fz_context* c, ContentPass& pass, const char* name, pdf_obj* form,
                              pdf_obj* pageResources)
{
    // The form is drawn by its old name and its own content stays as it was; the filter doesn't
    // look inside it.
    pass.orig.op_Do_form(c, pass.proc, name, form, pageResources);
}

void ContentPass::sendPath(fz_context* c)
{
    // The operators go through orig, not through proc: the hooks would hold them again and append
    // to the very list being walked. The path isn't cleared here, so a rewrite may send it more
    // than once before paint empties it.
    for (const PathOp& op : path) {
        switch (op.kind) {
        case PathOpKind::m:
            orig.op_m(c, proc, op.v[0], op.v[1]);
            break;
        case PathOpKind::l:
            orig.op_l(c, proc, op.v[0], op.v[1]);
            break;
        case PathOpKind::c:
            orig.op_c(c, proc, op.v[0], op.v[1], op.v[2], op.v[3], op.v[4], op.v[5]);
            break;
        case PathOpKind::v:
            orig.op_v(c, proc, op.v[0], op.v[1], op.v[2], op.v[3]);
            break;
        case PathOpKind::y:
            orig.op_y(c, proc, op.v[0], op.v[1], op.v[2], op.v[3]);
            break;
        case PathOpKind::h:
            orig.op_h(c, proc);
            break;
        case PathOpKind::re:
            orig.op_re(c, proc, op.v[0], op.v[1], op.v[2], op.v[3]);
            break;
        }
    }
}

void ContentPass::sendClip(fz_context* c)
{
    // With 0 no clip is pending and nothing is sent.
    if (clip == 1)
        orig.op_W(c, proc);
    else if (clip == 2)
        orig.op_Wstar(c, proc);
}

// Sends the painting operator alone. When paths are held, sendPath has to come first, or there is
// nothing for it to paint.
void ContentPass::sendPaint(fz_context* c, PaintOp op)
{
    switch (op) {
    case PaintOp::S:
        orig.op_S(c, proc);
        break;
    case PaintOp::s:
        orig.op_s(c, proc);
        break;
    case PaintOp::F:
        orig.op_F(c, proc);
        break;
    case PaintOp::f:
        orig.op_f(c, proc);
        break;
    case PaintOp::fEvenOdd:
        orig.op_fstar(c, proc);
        break;
    case PaintOp::B:
        orig.op_B(c, proc);
        break;
    case PaintOp::BEvenOdd:
        orig.op_Bstar(c, proc);
        break;
    case PaintOp::b:
        orig.op_b(c, proc);
        break;
    case PaintOp::bEvenOdd:
        orig.op_bstar(c, proc);
        break;
    case PaintOp::n:
        orig.op_n(c, proc);
        break;
    }
}

void ContentPass::sendDo(fz_context* c, const char* name, fz_image* image)
{
    // Bypasses drawImage, so a rewrite can call this from its own drawImage without coming back to
    // itself. The name has to be known in the stream's resources; addXObject provides one.
    orig.op_Do_image(c, proc, name, image);
}

// Adds an object to the new resources under an unused name and writes that name to buf, which must
// have room for it and its terminator. The dictionary takes its own reference, so the caller still
// has to drop its own.
void ContentPass::addXObject(fz_context* c, pdf_obj* obj, char* buf, int size)
{
    pdf_obj* used = pdf_dict_get(c, oldResources, PDF_NAME(XObject));
    pdf_obj* fresh = pdf_dict_get(c, newResources, PDF_NAME(XObject));
    if (!fresh)
        fresh = pdf_dict_put_dict(c, newResources, PDF_NAME(XObject), 4);
    // The filter copies a resource into the new dictionary when the stream uses it by name, so a
    // name of our own must be free in the old dictionary too, or a later use would replace ours.
    for (;;) {
        // The counter belongs to the pass and keeps rising, so a later call goes on from the last
        // number tried. If it stands at 0 and the stream already uses PvX1, the result is PvX2.
        std::snprintf(buf, static_cast<size_t>(size), "PvX%d", ++freshNames);
        if (!pdf_dict_gets(c, used, buf) && !pdf_dict_gets(c, fresh, buf))
            break;
    }
    pdf_dict_puts(c, fresh, buf, obj);
}

// Rewrites one stream. On success the caller owns the buffer and the resource dictionary; on an
// error both are dropped here and the two output pointers are left unwritten.
void runPass(fz_context* c, ContentPass& pass, pdf_obj* stm, pdf_obj* resources, int structParents,
             fz_buffer** outBuffer, pdf_obj** outResources)
{
    fz_buffer* buffer = nullptr;
    pdf_obj* newResources = nullptr;
    pdf_processor* out = nullptr;
    pdf_processor* filter = nullptr;
    ContentPass* previous = t_pass;
    // fz_var keeps values set inside fz_try valid after the longjmp, so that the cleanup below
    // sees what was really allocated.
    fz_var(buffer);
    fz_var(newResources);
    fz_var(out);
    fz_var(filter);
    fz_try(c)
    {
        pdf_document* doc = pass.rewrite->doc;
        buffer = fz_new_buffer(c, 4096);
        out = pdf_new_buffer_processor(c, buffer, 0);
        newResources = pdf_new_dict(c, doc, 4);
        // The filter hands its operators to out, which prints them into the buffer; the hooks sit
        // in front of the filter.
        filter = pdf_new_filter_processor(c, doc, out, resources, newResources, structParents,
                                          pass.base, &pass.rewrite->options);
        pass.proc = filter;
        pass.structParents = structParents;
        pass.oldResources = resources;
        pass.newResources = newResources;
        install(pass);
        // Set last, when the hooks are installed and the pass's fields are filled in, since the
        // hooks rely on all of them.
        t_pass = &pass;
        // A page may have no contents at all; the result is then an empty buffer, and passEnded is
        // still called.
        if (stm)
            pdf_process_contents(c, filter, doc, resources, stm, pass.rewrite->cookie);
        // An aborted interpreter returns normally with part of the stream read. Without this check
        // the shortened output would pass for the whole page.
        if (pass.rewrite->cookie && pass.rewrite->cookie->abort)
            fz_throw(c, FZ_ERROR_GENERIC, "the page was cut short");
        // Sequences a damaged stream leaves open close with it.
        while (!pass.marked.empty())
            closeSequence(c, pass);
        // The filter is closed first because closing it can still write operators to out. The
        // property lists come after that, when the filter can no longer add resources over the
        // blanked copies, and passEnded last, when the result is complete.
        pdf_close_processor(c, filter);
        pdf_close_processor(c, out);
        blankNamedProperties(c, pass);
        pass.rewrite->passEnded(c, pass);
    }
    fz_always(c)
    {
        // Restored on errors too, so that the hooks of an outer stream find their own pass again
        // after a form inside it has failed.
        t_pass = previous;
        pdf_drop_processor(c, filter);
        pdf_drop_processor(c, out);
    }
    fz_catch(c)
    {
        fz_drop_buffer(c, buffer);
        pdf_drop_obj(c, newResources);
        fz_rethrow(c);
    }
    *outBuffer = buffer;
    *outResources = newResources;
}

void runPagePass(fz_context* c, ContentPass& pass, pdf_page* page, fz_buffer** outBuffer,
                 pdf_obj** outResources)
{
    pdf_obj* sp = pdf_dict_get(c, page->obj, PDF_NAME(StructParents));
    // -1 stands for a page without an entry, as 0 is a valid key in the structure's parent tree.
    const int structParents = pdf_is_number(c, sp) ? pdf_to_int(c, sp) : -1;
    runPass(c, pass, pdf_page_contents(c, page), pdf_page_resources(c, page), structParents,
            outBuffer, outResources);
}

// Makes a rewritten copy of a form for one placement and returns a reference the caller must drop.
// The original stays untouched, because the same form may be drawn elsewhere, where different
// content has to go.
pdf_obj* instanceForm(fz_context* c, ContentRewrite& rewrite, ContentPass& outer, pdf_obj* form,
                      pdf_obj* pageResources, fz_matrix placement, bool cell)
{
    // Stops a form that draws itself from recursing without end. A pass at depth 23 can still open
    // one at depth 24, which can open no more.
    if (outer.depth >= kMaxFormDepth)
        fz_throw(c, FZ_ERROR_SYNTAX, "forms are nested too deeply");
    ContentPass* pass = rewrite.newPass();
    if (!pass)
        outOfMemory(c);
    pass->outer = &outer;
    pass->depth = outer.depth + 1;
    // Inherited downwards: once a form is rewritten as a whole cell, so are the forms inside it.
    pass->wholeCell = cell || outer.wholeCell;
    // A form inherits the text state of the stream that draws it.
    pass->gstates.front() = outer.gstates.back();
    // The copied state includes the outer CTM, but the form's own cm operators start from its own
    // space; its place on the page is carried by base.
    pass->gstates.front().ctm = fz_identity;
    // A point of the form's space goes through the form's matrix, then through the placement.
    pass->base = fz_concat(pdf_dict_get_matrix(c, form, PDF_NAME(Matrix)), placement);

    pdf_obj* resources = pdf_dict_get(c, form, PDF_NAME(Resources));
    // A form may leave out its resources, in which case names in it refer to those of the page.
    if (!resources)
        resources = pageResources;
    pdf_obj* sp = pdf_dict_get(c, form, PDF_NAME(StructParents));
    const int structParents = pdf_is_number(c, sp) ? pdf_to_int(c, sp) : -1;

    pdf_obj* copy = nullptr;
    fz_buffer* buffer = nullptr;
    pdf_obj* newResources = nullptr;
    fz_var(copy);
    fz_var(buffer);
    fz_var(newResources);
    fz_try(c)
    {
        // This copies the dictionary's entries but not the stream, and gives the copy an object
        // number. The run reads the original form, so the copy has no content until
        // pdf_update_stream below.
        copy = pdf_add_object_drop(c, rewrite.doc, pdf_copy_dict(c, form));
        runPass(c, *pass, form, resources, structParents, &buffer, &newResources);
        // The final 0 says the bytes are uncompressed, so MuPDF also removes the filter entries
        // that came along from the original dictionary.
        pdf_update_stream(c, rewrite.doc, copy, buffer, 0);
        pdf_dict_put(c, copy, PDF_NAME(Resources), newResources);
    }
    fz_always(c)
    {
        // The copy holds its own references by now, so the local ones are dropped on success and
        // failure alike.
        fz_drop_buffer(c, buffer);
        pdf_drop_obj(c, newResources);
    }
    fz_catch(c)
    {
        pdf_drop_obj(c, copy);
        fz_rethrow(c);
    }
    return copy;
}

// Bounds of the held path in page space, widened by half the line width when it is stroked. It has
// to be called before paint clears the path.
fz_rect heldPathBounds(const ContentPass& pass, bool stroked)
{
    const fz_matrix m = pass.pageCtm();
    fz_rect r{1e30f, 1e30f, -1e30f, -1e30f};
    for (const PathOp& op : pass.path) {
        switch (op.kind) {
        // All four corners are needed, since after a rotation two opposite ones no longer give the
        // bounds. Negative widths and heights work too, because include sorts out the sides.
        case PathOpKind::re: {
            const float x = op.v[0], y = op.v[1], w = op.v[2], h = op.v[3];
            include(r, fz_transform_point_xy(x, y, m));
            include(r, fz_transform_point_xy(x + w, y, m));
            include(r, fz_transform_point_xy(x, y + h, m));
            include(r, fz_transform_point_xy(x + w, y + h, m));
            break;
        }
        // Closing a path returns to a point already counted.
        case PathOpKind::h:
            break;
        default: {
            // Control points bound a curve, so they bound the path too.
            const int n = op.kind == PathOpKind::c                                 ? 3
                          : (op.kind == PathOpKind::m || op.kind == PathOpKind::l) ? 1
                                                                                   : 2;
            // The count has to match the operator: reading a slot that holdOp left at 0 would
            // stretch the bounds to the origin of user space.
            for (int i = 0; i < n; ++i)
                include(r, fz_transform_point_xy(op.v[2 * i], op.v[2 * i + 1], m));
        }
        }
    }
    // Still inside out means that no point was added, as with an empty path or a lone h.
    if (r.x0 > r.x1)
        return fz_empty_rect;
    if (stroked) {
        // The square root of the determinant is the mean scale of the matrix: factors 2 and 8 give
        // 4, so a line of width 3 becomes 12 wide and adds 6 on each side. A width of 0 counts as
        // 1 and adds 0.5.
        const float scale = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
        // A zero line width still draws the thinnest visible line.
        const float half = std::max(pass.lineWidth() * scale, 1.0f) / 2;
        r = fz_expand_rect(r, half);
    }
    return r;
}

// Tells whether the line width adds to the painted area. F, f, fEvenOdd and n draw no outline, so
// they fall to the default.
bool paintStrokes(PaintOp op)
{
    switch (op) {
    case PaintOp::S:
    case PaintOp::s:
    case PaintOp::B:
    case PaintOp::BEvenOdd:
    case PaintOp::b:
    case PaintOp::bEvenOdd:
        return true;
    default:
        return false;
    }
}

} // namespace parvel::pdf::detail
