#pragma once

#include "pdf/Document.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace parvel::pdf {

// What the page-text engine knows of one font that draws text on a page.
struct EngineFont {
    QString baseName; // the PDF font's name, without a subset prefix ("ABCDEF+")
    bool bold = false, italic = false, serif = false, mono = false;
    bool embedded = false;
    bool type3 = false;
    // Every character that the font can draw through its own encoding, each once, in code point
    // order. A subset font lists only what survived subsetting.
    QString ownLetters;
    // Ascent and descent in em units (descent is negative).
    double ascender = 0.8, descender = -0.2;
};

// One glyph as the page's content draws it, in PDF user space (y up).
struct EngineGlyph {
    // Position among the glyphs of the stream that draws it: the page's own content (depth 0)
    // or a form XObject (depth > 0, numbered separately). Writing code walks the same streams in
    // the same order, so an ordinal names the same glyph for reading and rewriting.
    int ordinal = 0;
    int depth = 0;
    QString text;     // the glyph's Unicode text (usually one character; ligatures give more)
    int font = 0;     // index into EnginePageContent::fonts
    int code = 0;     // glyph id in the font (-1 for none)
    double x = 0, y = 0;       // origin on the baseline
    double dirX = 1, dirY = 0; // unit vector along the baseline
    double size = 0;           // font size in user space
    double advance = 0;        // advance width along the baseline in user space
    float color[3] = {0, 0, 0}; // sRGB
    bool invisible = false;     // drawn with text render mode 3 (no paint)
};

// One picture drawn by the page's content.
struct EngineImage {
    int ordinal = 0; // among the pictures of its stream, like EngineGlyph::ordinal
    int depth = 0;
    // The placement matrix: maps the unit square onto the page (user space).
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    int pixelWidth = 0, pixelHeight = 0;
    enum class Kind { XObject, Inline, Mask } kind = Kind::XObject;
};

struct EnginePageContent {
    std::vector<EngineFont> fonts;
    std::vector<EngineGlyph> glyphs;
    std::vector<EngineImage> images;
};

// The page-text engine's own copy of a PDF: opened from bytes, read page by page, written back
// to bytes. Not shared with any open window; used from one thread at a time.
class TextEngineDocument {
public:
    // Throws Error (as Document::openData does).
    static TextEngineDocument openData(const QByteArray& bytes);

    TextEngineDocument();
    ~TextEngineDocument();
    TextEngineDocument(TextEngineDocument&&) noexcept;
    TextEngineDocument& operator=(TextEngineDocument&&) noexcept;

    bool isNull() const;
    int pageCount() const;
    // The glyphs and pictures of one page's content, in drawing order. Throws Error.
    EnginePageContent readPage(int index) const;
    // The whole document as a PDF file. Throws Error.
    QByteArray save() const;

    const Document& document() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// "ABCDEF+Name" → "Name": a subset prefix is exactly six capital letters and a plus sign.
QString withoutSubsetPrefix(const QString& name);

} // namespace parvel::pdf
