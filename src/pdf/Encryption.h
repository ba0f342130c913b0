#pragma once

namespace parvel::pdf {

class Document;

// Whether the file the document was read from is encrypted (with or without a password to
// open it). A document made in memory is not.
bool isEncrypted(const Document& document);

} // namespace parvel::pdf
