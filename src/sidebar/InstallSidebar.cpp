/*
 * Runs the three install steps in sequence: pages view, document sidebar, then command palette.
 */
#include "sidebar/InstallSidebar.h"

#include "sidebar/CommandPalette.h"
#include "sidebar/DocSidebar.h"
#include "sidebar/PagesView.h"

namespace parvel {

void installSidebar()
{
    PagesView::install();
    DocSidebar::install();
    CommandPalette::install();
}

} // namespace parvel
