#pragma once

// Shared by the files of src/pdf only.

#include <QByteArray>

namespace parvel::pdf::detail {

// Rewrites the unprotected file at `in`, as MuPDF's writer left it (a cross-reference table,
// every object stored on its own), as `out` with its objects packed into compressed object
// streams and a cross-reference stream; streams are copied byte for byte. `tight` prints
// objects without spaces between tokens (wrong only when some name is empty). Throws Error.
// Needs a deep stack for deeply nested objects, as MuPDF's writer does.
void packObjectStreams(const QByteArray& in, const QByteArray& out, bool tight);

} // namespace parvel::pdf::detail
