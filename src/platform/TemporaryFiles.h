#pragma once

#include <QString>

namespace parvel::TemporaryFiles {

// Files Parvel writes in its private temporary folder and then opens in a document window as
// that window's file (a PDF made from the clipboard) belong to that window: they go when it
// closes. On the main thread.

// Notes that `path`, a file Parvel wrote in its private temporary folder, is about to be shown
// in a window. Ignored for a path outside that folder, so that nothing the person chose is ever
// taken for ours.
void handOver(const QString& path);
bool handedOver(const QString& path);

// The last window showing `path` is gone: removes the file when it was handed over and nobody
// has written it since (a file the person saved in place is theirs and stays), then its folder
// when that folder is one of ours and is left empty. Gives whether the file was removed.
bool release(const QString& path);

// Whether `path` lies in a folder the desktop or Parvel clears on its own (the runtime folder,
// emptied at logout, or Parvel's private temporary folder, swept at start): a document kept
// only there would seem saved and then be gone.
bool inClearedFolder(const QString& path);

} // namespace parvel::TemporaryFiles
