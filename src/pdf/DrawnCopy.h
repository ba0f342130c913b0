#pragma once

#include "pdf/Document.h"

#include <QByteArray>

namespace parvel::pdf {

// A new PDF whose pages are the document's pages drawn, annotations and form fields included,
// as plain page content: text stays text and vector drawing stays vector, but nothing of the
// source is interactive any more (no fields, links, outline or document information). Each page
// keeps its media box size, its rotation applied. Throws Error.
QByteArray drawnCopy(const Document& document);

} // namespace parvel::pdf
