#pragma once

#include "pdf/Document.h"
#include "pdf/Encryption.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace parvel::pdf {

struct WriteOptions {
    // How hard to tidy up. Unreferenced objects are always dropped, because that is what
    // keeps a deleted page's content out of the file.
    enum class Garbage { Collect, Compact, Deduplicate };
    Garbage garbage = Garbage::Compact;
    bool compress = true; // deflate streams that are not compressed yet
    // Pack objects into compressed object streams; by default as the file did, so that a save
    // doesn't make a packed file larger.
    std::optional<bool> objectStreams;
    // New protection. Without it, the document's own protection (setProtection) is given, or
    // else a protected file stays protected as it was (its passwords and permissions),
    // whichever password opened it.
    std::optional<Encryption> encryption;
    // Writes a protected document without any protection (it was opened with its password).
    bool removeProtection = false;
};

// The whole document as a new PDF file. Pages deleted from the document (held for undo,
// replaced, or still named by a bookmark or a link) are not in it: references to them are
// cut, and bookmarks and links that led there lose their destination.
// The live document is never renumbered: it is written plainly, and a copy is cleaned. An object
// of the file that can't be read is left out when no page uses it; when a page does, writing
// fails with Error::Kind::Damaged, naming the object and the page. A file nested too deeply to
// write fails the same way, never by running out of stack.
QByteArray writeToBytes(const Document& document, const WriteOptions& options = {});

// One page as a PDF of its own (with its annotations and form fields), for readers that want
// the page alone.
QByteArray writePageToBytes(const Page& page, const WriteOptions& options = {});

// Writes the file atomically: a temporary file next to it, then a rename over the target.
void writeToFile(const Document& document, const QString& path, const WriteOptions& options = {});

} // namespace parvel::pdf
