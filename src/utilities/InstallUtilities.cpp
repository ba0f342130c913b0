#include "utilities/InstallUtilities.h"

#include "utilities/CompareTextSheet.h"
#include "utilities/SideBySide.h"

namespace parvel {

void installPageUtilities(PageUtilityHooks hooks)
{
    CompareTextSheet::install();
    SideBySide::install();
    Templates::setCopyOpener(std::move(hooks.openUntitledCopy));
}

} // namespace parvel
