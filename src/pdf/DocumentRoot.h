#pragma once

#include "pdf/Document.h"

namespace parvel::pdf {

// Everything a document is, beyond its file's bytes: its catalogue (pages, outline, form,
// names, labels) and its information dictionary, as the object numbers its trailer names.
// Swapping both swaps the whole document at once, and the objects swapped out stay in the
// file's object table, so swapping them back restores it exactly.
struct DocumentRoot {
    int catalog = 0;
    int info = 0; // 0: the document has no information dictionary
    bool operator==(const DocumentRoot&) const = default;
};

// The catalogue and information the document's trailer names now.
DocumentRoot documentRoot(const Document& document);
// Copies `source`'s catalogue and information, with every object they lead to, into `document`
// and makes them its own. Answers what was replaced. Throws Error.
DocumentRoot adoptRoot(Document& document, const Document& source);
// Makes `root` (an earlier answer of documentRoot or adoptRoot) the document's own again and
// answers what it replaced. Throws Error.
DocumentRoot setDocumentRoot(Document& document, const DocumentRoot& root);

} // namespace parvel::pdf
