/*
 * Cuts a font down by passing its bytes through HarfBuzz's subsetter and loading the result as a
 * new MuPDF font. The subsetting functions are looked up at run time in a shared library, while
 * the other hb_ calls are made directly. A null result tells the caller that there is no cut font
 * to use.
 */
#include "pdf/FontSubset.h"

#include "platform/LoadableModule.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <hb-subset.h>
#include <hb.h>

namespace parvel::pdf::detail {
namespace {

// HarfBuzz's subsetter, opened the first time new text embeds a font, so that starting the
// program never loads it.
struct Subsetter {
    SystemLibrary library{"libharfbuzz-subset.so.0"};
    decltype(&hb_subset_input_create_or_fail) createInput =
        library.function<decltype(hb_subset_input_create_or_fail)>("hb_subset_input_create_or_fail");
    decltype(&hb_subset_input_unicode_set) unicodeSet =
        library.function<decltype(hb_subset_input_unicode_set)>("hb_subset_input_unicode_set");
    decltype(&hb_subset_input_set_flags) setFlags =
        library.function<decltype(hb_subset_input_set_flags)>("hb_subset_input_set_flags");
    decltype(&hb_subset_or_fail) subset =
        library.function<decltype(hb_subset_or_fail)>("hb_subset_or_fail");
    decltype(&hb_subset_input_destroy) destroyInput =
        library.function<decltype(hb_subset_input_destroy)>("hb_subset_input_destroy");
    bool isLoaded() const
    {
        return createInput && unicodeSet && setFlags && subset && destroyInput;
    }
};

const Subsetter& subsetter()
{
    // Built on the first call and kept from then on; C++ runs this initialisation once even when
    // threads race for it.
    static const Subsetter loaded;
    return loaded;
}

} // namespace

fz_font* subsetFont(fz_context* c, fz_font* font, const std::set<uint>& chars)
{
    if (!font->buffer)
        return nullptr;
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(c, font->buffer, &data);
    const Subsetter& hb = subsetter();
    if (len < 4 || !hb.isLoaded())
        return nullptr; // the whole font then
    FT_Face face = static_cast<FT_Face>(fz_font_ft_face(c, font));
    // FreeType may keep a named variation in the upper 16 bits of face_index. Only the face's
    // position in the file is wanted here: 0x00020001 gives 1.
    const unsigned index = face ? unsigned(face->face_index & 0xFFFF) : 0;
    // The blob points at MuPDF's bytes without copying them, so the font's buffer must outlive it.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data), unsigned(len),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hbFace = hb_face_create(blob, index);
    // The face holds its own reference to the blob.
    hb_blob_destroy(blob);
    hb_subset_input_t* input = hb.createInput();
    hb_face_t* cut = nullptr;
    // HarfBuzz doesn't fail on a program it can't read but gives a face without glyphs, hence the
    // count.
    if (input && hb_face_get_glyph_count(hbFace) > 0) {
        hb_set_t* unicodes = hb.unicodeSet(input);
        for (const uint u : chars)
            hb_set_add(unicodes, u);
        // The content shows glyph ids: they must stay what they were.
        hb.setFlags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
        cut = hb.subset(hbFace, input);
    }
    if (input)
        hb.destroyInput(input);
    hb_face_destroy(hbFace);
    if (!cut)
        return nullptr;
    hb_blob_t* bytes = hb_face_reference_blob(cut);
    hb_face_destroy(cut);
    unsigned size = 0;
    const char* cutData = hb_blob_get_data(bytes, &size);
    fz_font* out = nullptr;
    if (size > 0) {
        fz_buffer* buf = fz_new_buffer_from_copied_data(
            c, reinterpret_cast<const unsigned char*>(cutData), size_t(size));
        hb_blob_destroy(bytes);
        fz_try(c)
        {
            out = fz_new_font_from_buffer(c, fz_font_name(c, font), buf, 0, 0);
        }
        fz_always(c)
        {
            // The new font keeps its own reference to the buffer, so this one is dropped whether
            // loading worked or not.
            fz_drop_buffer(c, buf);
        }
        fz_catch(c)
        {
            out = nullptr; // the whole font then
        }
    } else {
        hb_blob_destroy(bytes);
    }
    return out;
}

} // namespace parvel::pdf::detail
