/*
 * Puts each document utility in place in one call and passes the shell's hooks on to those that
 * use them.
 */
#include "utilities/InstallUtilities.h"

#include "utilities/CompareTextSheet.h"
#include "utilities/HeaderFooterSheet.h"
#include "utilities/InfoSheet.h"
#include "utilities/PageSizeSheet.h"
#include "utilities/ProtectSheet.h"
#include "utilities/ScanLookSheet.h"
#include "utilities/ShortcutsSheet.h"
#include "utilities/SideBySide.h"
#include "utilities/SignAndDate.h"

namespace parvel {

void installPageUtilities(PageUtilityHooks hooks)
{
    CompareTextSheet::install();
    SideBySide::install();
    installSignAndDate();
    // This hook has one user, so it is moved out; `reveal` is passed unmoved because two sheets
    // below take it.
    Templates::setCopyOpener(std::move(hooks.openUntitledCopy));
    PageSizeSheet::install();
    ProtectSheet::install(hooks.reveal);
    InfoSheet::install();
    ShortcutsSheet::install();
    ScanLookSheet::install(hooks.reveal);
    HeaderFooterSheet::install();
}

} // namespace parvel
