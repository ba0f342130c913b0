#pragma once

#include "pdf/Document.h"

#include <QByteArray>

namespace parvel::pdf {

// A new PDF in which each page is what a reader shows of the document's page: its contents as
// a form, with the appearance of every visible annotation and form field drawn on top, seen
// through the crop box and turned upright (the new page is the crop box's size, its origin at
// 0,0, without rotation). The marks become page content: no annotations, fields, links, outline
// or document information are carried over. Fonts, pictures and drawings are copied as they are,
// never re-encoded. A document without pages gives a PDF without pages. Throws Error.
QByteArray flattenedCopy(const Document& document);

} // namespace parvel::pdf
