#pragma once

namespace parvel::pdf {

class Document;

// Drops the whole document information dictionary: the entries Document::setInfo knows and those
// other programs add (/Company, /SourceModified, …) alike.
void removeDocumentInfo(Document& document);

} // namespace parvel::pdf
