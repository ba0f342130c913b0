#pragma once

#include <QString>

namespace parvel::DesktopEntry {

// Parvel's desktop entry with every Exec naming `executable` (quoted as desktop entries quote)
// and its icon named by `iconPath`.
QString entryText(const QString& executable, const QString& iconPath);

// Makes the desktop know Parvel for this person, however it was installed or built: writes
// parvel.desktop into `dataHome`/applications and the icon into the icon theme there, so that
// opening PDFs from the file manager, making Parvel the default app and the parvel:// link a
// sign-in hands back all reach the running executable. Writes only when the entry differs (the
// first start, or the executable moved), then has update-desktop-database, where there is one,
// read the folder again. Gives whether it wrote.
bool install(const QString& executable, const QString& dataHome);

// install() for the running executable and the person's own data folder.
void installForThisProgram();

} // namespace parvel::DesktopEntry
