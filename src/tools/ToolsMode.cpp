/*
 * Registers the Tools mode page and the customize sheet as functions run on demand, and routes
 * quick buttons to a tool. The settings are captured by reference and must outlive these
 * registrations.
 */
#include "tools/ToolsMode.h"

#include "tools/Compressor.h"
#include "tools/CustomizeToolsSheet.h"
#include "tools/PDFTools.h"
#include "tools/ToolsPage.h"
#include "window/DocumentSheets.h"
#include "window/ToolRowConfig.h"
#include "window/WindowParts.h"

namespace parvel {

void installToolsMode(Settings& settings)
{
    WindowParts::install(WindowPart::toolsPage,
                         [&settings](DocState& state, const QString&, QWidget* parent) {
                             // Comes before the page is built, because the page's constructor
                             // already reads the shared list of tools.
                             SharedTools::shared().setUp(settings);
                             return new ToolsPage(state, settings, parent);
                         });
    DocumentSheets::install(QStringLiteral("showCustomizeTools"),
                            [&settings](DocState&, const QString&, QWidget* parent) -> QDialog* {
                                return new CustomizeToolsSheet(settings, parent);
                            });
    ToolRowConfig::setToolOpener(openQuickTool);
}

void openQuickTool(const QString& slug, DocState& state)
{
    // True means that a feature of the program took the slug, so the catalogue isn't needed.
    if (PDFTools::openInApp(slug, state))
        return;
    PDFTools::open(slug, &state, Compressor::baseName(state));
}

} // namespace parvel
