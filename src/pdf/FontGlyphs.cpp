/*
 * Has MuPDF load one simple font and reads back its table from character code to glyph, with the
 * document locked. The entries are copied to the stack before the font is dropped and become a set
 * after the error block, so codes that share a glyph collapse into one.
 */
#include "pdf/FontGlyphs.h"

#include "pdf/Internal.h"

#include <cstring>

namespace parvel::pdf {

std::set<int> simpleFontGlyphs(const Document& document, int fontNum)
{
    if (!document)
        return {};
    detail::DocumentData& data = *document.data();
    detail::Lock lock(data.mutex);
    fz_context* c = ctx();
    pdf_document* doc = data.doc;
    unsigned short table[256];
    int found = 0;
    pdf_obj* ref = nullptr;
    pdf_font_desc* font = nullptr;
    fz_var(ref);
    fz_var(font);
    fz_var(found);
    fz_try(c)
    {
        if (!pdf_was_repaired(c, doc) && fontNum > 0 && fontNum < pdf_xref_len(c, doc)) {
            ref = pdf_new_indirect(c, doc, fontNum, 0);
            pdf_obj* subtype = pdf_dict_get(c, ref, PDF_NAME(Subtype));
            if (pdf_name_eq(c, subtype, PDF_NAME(TrueType)) ||
                pdf_name_eq(c, subtype, PDF_NAME(Type1))) {
                font = pdf_load_font(c, doc, nullptr, ref);
                if (font && font->cid_to_gid && font->cid_to_gid_len == 256) {
                    memcpy(table, font->cid_to_gid, sizeof table);
                    found = 256;
                }
            }
        }
    }
    fz_always(c)
    {
        pdf_drop_font(c, font);
        pdf_drop_obj(c, ref);
    }
    fz_catch(c)
    {
        found = 0;
    }
    // When `found` is 0 the range is empty, so the unfilled table is never read.
    return std::set<int>(table, table + found);
}

} // namespace parvel::pdf
