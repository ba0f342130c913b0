#pragma once

// Helpers for the PDF layer's tests: saving through MuPDF itself, and reading what other
// readers make of a file.

#include "pdf/Document.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

namespace parvel::pdftest {

// The document written to bytes as a save writes it.
QByteArray saveToBytes(const pdf::Document& doc);
// Saves and opens the bytes again.
pdf::Document reopen(const pdf::Document& doc);
// Takes a page out of the page tree (the page object stays, as when it is held for undo).
void removePageFromTree(const pdf::Document& doc, int index);

// Renders page `page` (zero-based) of the bytes with poppler's pdftoppm at 72 dpi.
QImage renderWithPoppler(const QByteArray& pdf, int page = 0);
// The colour of the rendered pixel at a point of PDF user space (media box origin 0,0).
QColor pixelAt(const QImage& image, double x, double y, double pageHeight);
// pdftotext's text of the bytes.
QString popplerText(const QByteArray& pdf);

bool isNear(const QColor& a, const QColor& b, int tolerance = 40);

} // namespace parvel::pdftest
