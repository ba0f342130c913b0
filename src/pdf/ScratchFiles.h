#pragma once

#include <QString>

namespace parvel::pdf {

// The scratch files of saves (see writeToFile): the copies a save writes before the new file
// takes the place of the old one.

// The folder where saves keep their scratch files that are not beside the document.
QString scratchFolder();

// The name pattern (for QTemporaryFile) of a scratch file in `folder`, named so that a sweep
// knows it once its process is gone.
QString scratchFileTemplate(const QString& folder);

// Removes from `folder` the scratch files that saves of processes no longer running left
// behind (a save killed midway); answers how many. A save of a running process, this one or
// another, keeps its files.
int sweepScratchFiles(const QString& folder);

} // namespace parvel::pdf
