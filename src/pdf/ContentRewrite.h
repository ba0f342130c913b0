#pragma once

#include "pdf/TextEngineDocument.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace parvel::pdf {

// A glyph to take off a page: where its origin on the baseline is (user space), the text it
// stands for and the colour it was drawn in.
struct GlyphSpot {
    double x = 0, y = 0;
    QString text;
    float color[3] = {0, 0, 0};
    bool invisible = false; // a text layer that isn't painted (over a scanned picture)
};

// One line of new text, set from its baseline origin along the direction (dirX, dirY).
struct TextDraw {
    QString text;
    double x = 0, y = 0;
    double dirX = 1, dirY = 0;
    double size = 12;
    float color[3] = {0, 0, 0};
    double wordSpacing = 0; // extra room after every space, in points (justified lines)
    bool invisible = false;
};

// Rewrites the text of one page of the engine's document: takes glyphs off the page's content
// and sets new text on it. Nothing changes in the document until commit(); a rewrite dropped
// before that leaves the page as it was (apart from unused font objects).
//
// Fonts are numbered handles, valid for this rewrite only; -1 stands for "no usable font".
class PageRewrite {
public:
    // Throws Error when the page doesn't exist.
    PageRewrite(TextEngineDocument& doc, int page);
    ~PageRewrite();
    PageRewrite(const PageRewrite&) = delete;
    PageRewrite& operator=(const PageRewrite&) = delete;

    // Takes the glyphs of every group (one group per edited line or paragraph) off the page's
    // own content. Call once, first. Throws Error.
    void remove(const std::vector<std::vector<GlyphSpot>>& groups);
    // How many of a group's glyphs were found and taken off.
    int removedCount(int group) const;

    // The font that drew most of a group's glyphs, when new text can be set in it.
    int ownFont(int group);
    // Every font that drew a group's glyphs and can set new text, the most used first.
    std::vector<int> ownFonts(int group);
    // A TrueType or OpenType font file, embedded whole when it draws something; -1 when the
    // file can't be read as a font.
    int suppliedFont(const QByteArray& file);
    // One of the standard 14 fonts by its PDF name ("Helvetica-Bold", "Times-Roman", ...).
    int standardFont(const QString& name);

    // Whether the font has a glyph for every character (spaces and line breaks need none).
    bool canDraw(int font, const QString& text) const;
    // The advance of the text at `size`, in points.
    double width(int font, const QString& text, double size) const;
    // Above and below the baseline in em units (descender negative).
    double ascender(int font) const;
    double descender(int font) const;

    void draw(int font, const TextDraw& line);
    // Draws the glyphs that remove() took off for a group again, each with its own font, code
    // and colour, moved by (dx, dy).
    void redraw(int group, double dx, double dy);

    // Puts the rewritten content on the page. Throws Error.
    void commit();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace parvel::pdf
