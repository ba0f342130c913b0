#pragma once

// Shared by the files of src/pdf only.

#include "pdf/Context.h"

namespace parvel::pdf::detail {

// A MuPDF stream over the file at `path` that reads it in large windows with pread and serves a
// seek that lands inside the window from memory. MuPDF's own file stream throws its buffer away
// on every seek, and reading a file object by object seeks before every object. Throws (MuPDF)
// when the file can't be opened.
fz_stream* openWindowedFile(fz_context* c, const char* path);
// The same over a descriptor of a file already open, which it duplicates (the caller keeps its
// own).
fz_stream* openWindowedDescriptor(fz_context* c, int fd);

// A MuPDF output that writes the file at `path` (made, or emptied) through a buffer of its own.
// A `durable` one (a file that is to replace another) is flushed to the disk every few megabytes
// while writing goes on, so that the flush that makes it whole on disk before it takes the other's
// place (fsync) has little left to wait for; a scratch file is left to the kernel. Throws (MuPDF)
// when the file can't be made or written.
fz_output* openFileOutput(fz_context* c, const char* path, bool durable);
// Overwrites bytes that an output of openFileOutput has written at `offset` (a number left
// blank until what it counts was written). Throws (MuPDF).
void patchFileOutput(fz_context* c, fz_output* out, int64_t offset, const char* bytes, size_t size);

} // namespace parvel::pdf::detail
