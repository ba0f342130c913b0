#pragma once

// Shared by the files of src/pdf only.

#include "pdf/Context.h"

#include <QByteArray>

#include <vector>

namespace parvel::pdf::detail {

// Rewrites the unprotected file at `in`, as MuPDF's writer left it (a cross-reference table,
// every object stored on its own), as `out` with its objects packed into compressed object
// streams and a cross-reference stream; streams are copied byte for byte. `tight` prints
// objects without spaces between tokens (wrong only when some name is empty). Throws Error.
// Needs a deep stack for deeply nested objects, as MuPDF's writer does. `durable` as for
// packDocument.
void packObjectStreams(const QByteArray& in, const QByteArray& out, bool tight, bool durable);

// Writes the unprotected document `doc` to `out` as above (or, without `objectStreams`, every
// object on its own with a cross-reference table), straight from its objects, leaving it as it
// was: only the objects marked in `keep` (by object number; those past its end are left out),
// with their numbers. A stream is copied as stored, with its true length; one stored without a
// filter is deflated when `compress` is set. The trailer keeps its /Root, /Info and /ID. Call
// with the document locked, on a deep stack. `durable`: `out` is to replace a file, and is
// flushed to the disk as it is written (see openFileOutput). Throws Error.
void packDocument(pdf_document* doc, const std::vector<char>& keep, const QByteArray& out,
                  bool tight, bool compress, bool objectStreams, bool durable);

} // namespace parvel::pdf::detail
