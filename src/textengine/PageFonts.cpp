/*
 * Finds an installed font for a line of page text, either as a QFont or as the bytes of a font
 * file that may be embedded. Each lookup reads fontconfig's catalogue afresh into a sorted list
 * and picks from it in plain code, so nothing is cached between calls. TextLine::font and
 * loadFontFileData try the line's exact font name before its family, while matchSystemFont goes by
 * family alone. Only TextLine::font falls back to a generic font; the other two return none. A
 * text block can use the same lookups once lineForBlock has turned it into a line.
 */
#include "textengine/PageFonts.h"

#include "textengine/FontEmbedding.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace parvel {
namespace {

// One installed font as the system's font catalogue lists it.
struct InstalledFont {
    // Never empty in the list from installedFonts, which drops fonts without a family; qtFont
    // relies on that when it takes the first one.
    QStringList families;
    QString style;
    QString postscriptName;
    QStringList fullNames;
    QString file;
    // Weight, slant and width are on fontconfig's scales, not Qt's; the defaults stand in when the
    // catalogue gives no value.
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    int width = FC_WIDTH_NORMAL;
};

// Collects the values at index 0, 1, 2 and so on until fontconfig reports no match. The text is
// copied, because `s` points into the pattern, which goes away with the font set.
QStringList strings(FcPattern* p, const char* object)
{
    QStringList out;
    FcChar8* s = nullptr;
    for (int i = 0; FcPatternGetString(p, object, i, &s) == FcResultMatch; ++i)
        out << QString::fromUtf8(reinterpret_cast<const char*>(s));
    return out;
}

int integer(FcPattern* p, const char* object, int fallback)
{
    int v = fallback;
    // The value may be stored as a double, in which case its fraction is dropped; if neither type
    // matches, the fallback is returned.
    if (FcPatternGetInteger(p, object, 0, &v) != FcResultMatch) {
        double d = 0;
        if (FcPatternGetDouble(p, object, 0, &d) == FcResultMatch)
            v = int(d);
    }
    return v;
}

// Every installed font, in a stable order. The list is asked for with an empty pattern: no
// name from a document ever becomes part of a fontconfig query.
std::vector<InstalledFont> installedFonts()
{
    std::vector<InstalledFont> out;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_POSTSCRIPT_NAME, FC_FULLNAME,
                                            FC_FILE, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
    // If fontconfig can't build the query or the list, the result is an empty vector, and the
    // lookups then find no installed font.
    FcFontSet* set =
        (pattern && objects) ? FcFontList(FcConfigGetCurrent(), pattern, objects) : nullptr;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern* p = set->fonts[i];
            InstalledFont f;
            f.families = strings(p, FC_FAMILY);
            f.style = strings(p, FC_STYLE).value(0);
            f.postscriptName = strings(p, FC_POSTSCRIPT_NAME).value(0);
            f.fullNames = strings(p, FC_FULLNAME);
            f.file = strings(p, FC_FILE).value(0);
            f.weight = integer(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
            f.slant = integer(p, FC_SLANT, FC_SLANT_ROMAN);
            f.width = integer(p, FC_WIDTH, FC_WIDTH_NORMAL);
            if (!f.families.isEmpty())
                out.push_back(std::move(f));
        }
        FcFontSetDestroy(set);
    }
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    // fontNamed and fontOfFamily keep the first of several equal candidates, so this order decides
    // ties. Without it the chosen font could depend on the order in which fontconfig lists them.
    std::sort(out.begin(), out.end(), [](const InstalledFont& a, const InstalledFont& b) {
        return std::tie(a.file, a.postscriptName, a.style) <
               std::tie(b.file, b.postscriptName, b.style);
    });
    return out;
}

// The installed font named exactly `name` (its PostScript or full name).
std::optional<InstalledFont> fontNamed(const std::vector<InstalledFont>& fonts, const QString& name)
{
    // A font without a PostScript name has an empty one here, so an empty name would match it.
    if (name.isEmpty())
        return std::nullopt;
    for (const InstalledFont& f : fonts) {
        if (f.postscriptName == name || f.fullNames.contains(name))
            return f;
    }
    return std::nullopt;
}

// Semi-bold faces count as bold too.
bool isBold(const InstalledFont& f)
{
    return f.weight >= FC_WEIGHT_DEMIBOLD;
}

// The font of a family closest to the traits and the weight (on a scale of 0 to 15: 5 regular,
// 9 bold). None when no installed font has that family.
std::optional<InstalledFont> fontOfFamily(const std::vector<InstalledFont>& fonts,
                                          const QString& family, bool bold, bool italic, int weight)
{
    // Only two targets exist: weights up to 8 aim at regular, 9 and above at bold.
    const int target = weight >= 9 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
    const InstalledFont* best = nullptr;
    int bestScore = 0;
    for (const InstalledFont& f : fonts) {
        if (!f.families.contains(family))
            continue;
        // The lowest score wins. The penalties are far larger than the weight and width distances,
        // so slant comes first, then boldness, then closeness. For bold italic at weight 9 and
        // normal widths, an upright bold scores 10000 and an italic regular 5000 + |80 - 200| =
        // 5120, so the italic is taken.
        int score = std::abs(f.weight - target) + std::abs(f.width - FC_WIDTH_NORMAL);
        if ((f.slant != FC_SLANT_ROMAN) != italic)
            score += 10000;
        if (isBold(f) != bold)
            score += 5000;
        if (!best || score < bestScore) {
            best = &f;
            bestScore = score;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

// The installed family names in the catalogue's (alphabetical) order.
QStringList installedFamilies(const std::vector<InstalledFont>& fonts)
{
    QStringList out;
    for (const InstalledFont& f : fonts)
        out << f.families;
    // A family is listed once for each of its faces, so regular and bold would otherwise give it
    // twice.
    out.removeDuplicates();
    std::sort(out.begin(), out.end());
    return out;
}

QFont qtFont(const InstalledFont& f, double size, bool bold, bool italic)
{
    QFont font(f.families.front());
    font.setStyleName(f.style);
    // The flags add to the face's own traits and never take them away: a bold face stays bold when
    // `bold` is false, and a bold request is kept when the family only has a regular face.
    font.setBold(bold || isBold(f));
    font.setItalic(italic || f.slant != FC_SLANT_ROMAN);
    font.setPointSizeF(size);
    return font;
}

// QFont needs a point size above zero, so a line without a usable size gets 12.
double sizeOf(const TextLine& line)
{
    return line.size > 0 ? line.size : 12.0;
}

std::optional<InstalledFont> matchInstalled(const std::vector<InstalledFont>& fonts,
                                            const TextLine& line)
{
    const QString family = pageFontFamily(line.base);
    for (const QString& installed : installedFamilies(fonts)) {
        // Page font names are often written without spaces: "TimesNewRoman-Bold" is cut to
        // "TimesNewRoman", which equals "Times New Roman" once squeezed. The lookup then needs the
        // installed spelling, spaces included.
        QString squeezed = installed;
        squeezed.remove(QLatin1Char(' '));
        if (squeezed == family)
            return fontOfFamily(fonts, installed, line.bold, line.italic, 5);
    }
    return std::nullopt;
}

} // namespace

QString pageFontFamily(const QString& base)
{
    // The earliest separator wins, whichever it is: "Arial,Bold" gives "Arial", and
    // "Foo-Bar,Italic" gives "Foo". A name without either comes back whole.
    qsizetype cut = base.size();
    for (QChar sep : {QLatin1Char('-'), QLatin1Char(',')}) {
        const qsizetype at = base.indexOf(sep);
        if (at >= 0)
            cut = std::min(cut, at);
    }
    return base.left(cut);
}

// Treats the block as one unrotated line that starts at its first baseline. The height is the font
// size, not the height of the block, and the text is that of the whole block.
TextLine lineForBlock(const TextBlock& block)
{
    TextLine line;
    line.id = block.id;
    line.page = block.page;
    line.text = block.text;
    line.x = block.x;
    line.y = block.firstBaseline;
    line.w = block.width;
    line.h = block.size;
    line.angle = 0;
    line.base = block.base;
    line.size = block.size;
    line.color = block.color;
    line.bold = block.bold;
    line.italic = block.italic;
    line.serif = block.serif;
    line.mono = block.mono;
    line.editable = block.editable;
    line.ownLetters = block.ownLetters;
    return line;
}

QFont TextLine::font() const
{
    const TextLine& line = *this;
    const std::vector<InstalledFont> fonts = installedFonts();
    const double size = sizeOf(line);
    // An exact match is already the right face, so no traits are added to it.
    if (auto f = fontNamed(fonts, line.base))
        return qtFont(*f, size, false, false);
    if (auto f = fontOfFamily(fonts, pageFontFamily(line.base), line.bold, line.italic,
                              line.bold ? 9 : 5))
        return qtFont(*f, size, line.bold, line.italic);
    QFont font;
    if (line.mono) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    } else {
        // The style hint steers Qt to a serif or sans-serif substitute when the named family isn't
        // installed.
        font = QFont(line.serif ? QStringLiteral("Times") : QStringLiteral("Helvetica"));
        font.setStyleHint(line.serif ? QFont::Serif : QFont::SansSerif);
    }
    font.setBold(line.bold);
    font.setPointSizeF(size);
    return font;
}

std::optional<QFont> matchSystemFont(const TextLine& line)
{
    const auto f = matchInstalled(installedFonts(), line);
    if (!f)
        return std::nullopt;
    // The size is a fixed 12, not the line's own.
    return qtFont(*f, 12, false, false);
}

std::optional<QByteArray> loadFontFileData(const TextLine& line)
{
    const std::vector<InstalledFont> fonts = installedFonts();
    std::optional<InstalledFont> f = fontNamed(fonts, line.base);
    if (!f)
        f = matchInstalled(fonts, line);
    if (!f || f->file.isEmpty())
        return std::nullopt;
    const QString ext = QFileInfo(f->file).suffix().toLower();
    // Judged by the file name alone, so a .ttc collection is turned away before it is opened.
    if (ext != QLatin1String("ttf") && ext != QLatin1String("otf"))
        return std::nullopt;
    QFile file(f->file);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so the error state is checked as well, to
    // keep a truncated font out.
    if (bytes.isEmpty() || file.error() != QFileDevice::NoError)
        return std::nullopt;
    // A font whose licence forbids embedding must not end up inside the document.
    if (!fontAllowsEmbedding(bytes))
        return std::nullopt;
    return bytes;
}

} // namespace parvel
