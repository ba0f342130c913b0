#pragma once

#include <QString>
#include <QStringList>

namespace parvel {

class PDFFile;

// Untitled documents kept across an end of the program that nobody could answer (a signal, a
// logout): each is written under the data folder with mode 0600, named after the document, and
// the next start opens it again as an untitled document and lets the file go.
namespace UnsavedDocuments {

// The folder they are kept in (Application Support/Parvel/Unsaved Documents).
QString folder();

// Writes the document's content as "<displayName>.pdf" (" 2", " 3", … when that name is taken);
// the file's path, or empty when it couldn't be written.
QString keep(const PDFFile& file, const QString& displayName);

// The kept files, oldest first.
QStringList kept();

// The name the document had, read back from a kept file's path.
QString displayNameOf(const QString& path);

} // namespace UnsavedDocuments
} // namespace parvel
