/*
 * Measures text with MuPDF's built-in fonts by adding up glyph advances per line; a font that
 * can't be loaded or an error while measuring gives zeros for all lines instead of a MuPDF error.
 */
#include "pdf/Base14Metrics.h"

#include "pdf/Internal.h"

namespace parvel::pdf {

std::vector<double> base14Widths(const QString& fontName, const QStringList& lines, double size)
{
    std::vector<double> widths(size_t(lines.size()), 0.0);
    const QByteArray name = fontName.toLatin1();
    fz_context* c = ctx();
    fz_font* font = nullptr;
    fz_var(font);
    fz_try(c) { font = fz_new_base14_font(c, name.constData()); }
    fz_catch(c) { font = nullptr; }
    if (!font)
        return widths;

    // Code points first, so that nothing with a destructor lives inside the fz_try below.
    std::vector<std::vector<char32_t>> text;
    text.reserve(size_t(lines.size()));
    for (const QString& line : lines) {
        std::vector<char32_t> cps;
        for (char32_t cp : line.toUcs4())
            cps.push_back(cp);
        text.push_back(std::move(cps));
    }

    bool ok = true;
    fz_try(c)
    {
        for (size_t i = 0; i < text.size(); ++i) {
            double em = 0;
            for (char32_t cp : text[i])
                em += fz_advance_glyph(c, font, fz_encode_character(c, font, int(cp)), 0);
            widths[i] = em * size;
        }
    }
    fz_always(c) { fz_drop_font(c, font); }
    fz_catch(c) { ok = false; }
    // Lines before the failing one are already filled in; they are cleared too, so measured and
    // unmeasured lines don't mix.
    if (!ok)
        std::fill(widths.begin(), widths.end(), 0.0);
    return widths;
}

} // namespace parvel::pdf
