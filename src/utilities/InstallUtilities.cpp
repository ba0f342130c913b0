#include "utilities/InstallUtilities.h"

#include "utilities/CompareTextSheet.h"
#include "utilities/SideBySide.h"

namespace parvel {

void installPageUtilities()
{
    CompareTextSheet::install();
    SideBySide::install();
}

} // namespace parvel
