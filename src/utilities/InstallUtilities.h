#pragma once

#include "utilities/Templates.h"

#include <QString>

#include <functional>

namespace parvel {

// What the document utilities need of the application shell.
struct PageUtilityHooks {
    // Opens an untitled copy of a file as a new document with the given name (a template's).
    Templates::CopyOpener openUntitledCopy;
    // Shows a copy a sheet saved in its folder.
    std::function<void(const QString& path)> reveal;
};

// Installs the document utilities' window parts, sheets and hooks: the text comparison, the
// second PDF beside the canvas, the opening of templates, page size, protection, document info,
// the shortcuts card, the scanned look, sign and date in the signature panel, and the header and
// footer.
void installPageUtilities(PageUtilityHooks hooks = {});

} // namespace parvel
