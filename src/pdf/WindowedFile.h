#pragma once

// Shared by the files of src/pdf only.

#include "pdf/Context.h"

namespace parvel::pdf::detail {

// A MuPDF stream over the file at `path` that reads it in large windows with pread and serves a
// seek that lands inside the window from memory. MuPDF's own file stream throws its buffer away
// on every seek, and reading a file object by object seeks before every object. Throws (MuPDF)
// when the file can't be opened.
fz_stream* openWindowedFile(fz_context* c, const char* path);

} // namespace parvel::pdf::detail
