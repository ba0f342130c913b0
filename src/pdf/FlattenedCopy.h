#pragma once

#include "pdf/Document.h"

#include <QByteArray>
#include <QSizeF>

#include <optional>

namespace parvel::pdf {

// A new PDF in which each page is what a reader shows of the document's page: its contents as
// a form, with the appearance of every visible annotation and form field drawn on top, seen
// through the crop box and turned upright (the new page is the crop box's size, its origin at
// 0,0, without rotation). The marks become page content: no annotations, fields, links, outline
// or document information are carried over. Fonts, pictures and drawings are copied as they are,
// never re-encoded. A document without pages gives a PDF without pages. Throws Error.
QByteArray flattenedCopy(const Document& document);

// How refittedCopy lays each page out anew.
struct PageFit {
    // The new pages' size in points (always upright); none keeps each piece's own size.
    std::optional<QSizeF> paper;
    // Blank room on each of the four sides, in points.
    double margin = 0;
    // Cut each page into its left and its right half, each on a page of its own.
    bool split = false;
};

// A new PDF in which each page of the document, as a reader shows it (see flattenedCopy), is
// redrawn onto new pages: scaled to fit inside the margin (larger or smaller) and centred. A page
// that can't be drawn is left out. Vector content stays vector; annotations become content.
// Throws Error.
QByteArray refittedCopy(const Document& document, const PageFit& fit);

} // namespace parvel::pdf
