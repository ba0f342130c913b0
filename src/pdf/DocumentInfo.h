#pragma once

#include <QString>

namespace parvel::pdf {

class Document;

// Drops the whole document information dictionary: the entries Document::setInfo knows and those
// other programs add (/Company, /SourceModified, …) alike.
void removeDocumentInfo(Document& document);

// The PDF version the file declares, "1.7"; empty for a null document.
QString pdfVersion(const Document& document);

} // namespace parvel::pdf
