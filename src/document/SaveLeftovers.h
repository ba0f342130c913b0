#pragma once

#include <QStringList>

namespace parvel {

// Removes what saves killed midway left behind: their scratch files in the temporary folder
// and beside documents in `documentFolders`. A running save's files stay. Answers how many went.
int sweepSaveLeftovers(const QStringList& documentFolders);

} // namespace parvel
