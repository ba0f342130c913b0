#pragma once

#include <QString>

#include <memory>
#include <stdexcept>

class QFile;
class QTemporaryFile;

namespace parvel {

// Where the program keeps its files.
namespace AppPaths {

// Application Support/Parvel: the data folder (created on first use).
QString appSupportDir();

// The one private temporary folder of this user: mode 0700, owned by us, never a symbolic link.
// Throws std::runtime_error when the folder exists but is not ours or not private.
QString privateTempDir();

// A new temporary file in the private folder, created exclusively with mode 0600 and open for
// writing. `nameTemplate` may contain "XXXXXX"; it is appended when absent.
std::unique_ptr<QTemporaryFile> createTempFile(const QString& nameTemplate = QStringLiteral("tmp"));

// Removes from the private temporary folder everything an earlier run left (exports, results,
// downloads), except the entries named in `keep`. For the one running instance, at start-up.
void sweepPrivateTempDir(const QStringList& keep);

// Creates `path` exclusively (fails when anything, a link included, is already there) with mode
// 0600 and returns it open for writing; nullptr when it could not be created.
std::unique_ptr<QFile> createExclusive(const QString& path);

// The folder a file panel opens in to show `folder`: that folder, or else the nearest of its
// parents that exists (the home folder when none does). The desktop names folders such as
// Documents whether or not they were ever made.
QString nearestExistingFolder(const QString& folder);

// The Documents folder, or the nearest existing folder above it.
QString documentsFolder();

// Where a file panel opened for a document starts: the folder of the document's file, else the
// Documents folder (never the program's working folder).
QString folderForPanel(const QString& documentPath);

} // namespace AppPaths
} // namespace parvel
