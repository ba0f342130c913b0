#pragma once

// Internal to src/pdf: dropping the replacement texts of structure elements whose content is
// removed.

#include "pdf/Context.h"

#include <vector>

namespace parvel::pdf::detail {

// Drops the replacement texts of the structure element that owns marked content `mcid` of the
// stream whose parent-tree key is `structParents`, and of the elements above it (whose texts
// stand for their children's content too). Where the parent tree has no entry for it, and the
// stream is the own content of page `pageNum` (object number; 0 for none), the tree is searched.
void dropMarkedText(fz_context* c, pdf_document* doc, int structParents, int mcid, int pageNum);

// Drops the replacement texts of the structure elements whose content lies, in part or whole,
// on the pages `deadPages` (sorted object numbers), and of the elements above them.
void dropTextOfPages(pdf_document* doc, const std::vector<int>& deadPages);

} // namespace parvel::pdf::detail
