#pragma once

#include "pdf/Document.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>

namespace parvel::pdf {

// Drawing more over a page's own content.

// Puts a standard-14 font ("Helvetica", "Times-Bold", ...) with WinAnsi encoding into the page's
// resources and answers its resource name (without the slash). The page gets resources of its
// own when it shared inherited ones. Throws Error.
QByteArray addStandardFont(const Document& document, int pageIndex, const QString& baseFont);

// Puts the picture into the document as an image XObject, with /Interpolate set as asked
// (false: readers scale it up pixel by pixel, as a QR code must be), and into the page's
// resources; answers its resource name (without the slash). Throws Error.
QByteArray addImage(const Document& document, int pageIndex, const QImage& image,
                    bool interpolate);

// Appends content-stream operators after the page's own content. The page's content is wrapped
// in q … Q first, so a transformation or colour it leaves set can't shift the new drawing.
// Throws Error.
void appendContent(const Document& document, int pageIndex, const QByteArray& operators);

// Text for any script over one page: letters of the standard encoding are set in the standard-14
// font itself (nothing embedded), every other letter in an embedded font that has it (the
// standard font's own outlines where they reach, else a font for the letter's script). Embedded
// fonts go in with a map back to Unicode, so every letter extracts as itself. Each font is added
// to the page's resources once, when first used. Throws Error.
class OverlayText {
public:
    OverlayText(const Document& document, int pageIndex);
    ~OverlayText();
    OverlayText(const OverlayText&) = delete;
    OverlayText& operator=(const OverlayText&) = delete;

    struct Shown {
        QByteArray operators; // "/Font size Tf" and "Tj" pairs, for inside BT … ET
        double width = 0;     // the advance of the whole text, in points (before any Tz)
    };
    // Shows `text` (one line) at `size` from the current text position, based on the standard
    // font `baseFont` ("Helvetica", "Times-Bold", ...).
    Shown show(const QString& baseFont, const QString& text, double size);
    // Puts the embedded fonts in, each cut down to the letters shown. Call once, after the last
    // show() and before the operators are used.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Text as WinAnsi bytes for a string operand; characters the encoding lacks become "?".
QByteArray toWinAnsi(const QString& text);
// The bytes as a PDF literal string, "(" … ")", with \, ( and ) escaped.
QByteArray literalString(const QByteArray& bytes);

} // namespace parvel::pdf
