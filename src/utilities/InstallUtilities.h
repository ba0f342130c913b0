#pragma once

#include "utilities/Templates.h"

namespace parvel {

// What the document utilities need of the application shell.
struct PageUtilityHooks {
    // Opens an untitled copy of a file as a new document with the given name (a template's).
    Templates::CopyOpener openUntitledCopy;
};

// Installs the document utilities' window parts, sheets and hooks: the text comparison, the
// second PDF beside the canvas and the opening of templates.
void installPageUtilities(PageUtilityHooks hooks = {});

} // namespace parvel
