#include "tools/ToolScreens.h"

#include "cloud/PDFAccount.h"
#include "tools/BatchSheet.h"
#include "tools/Compressor.h"
#include "tools/CustomizeToolsSheet.h"
#include "tools/EditorWindows.h"
#include "tools/PDFTools.h"
#include "tools/ToolsPage.h"
#include "window/DocumentSheets.h"
#include "window/ToolRowConfig.h"
#include "window/WindowParts.h"

namespace parvel {

namespace {

// The session is reached only when a token is first asked for, so start-up doesn't read the
// keyring for it. The session hands out short-lived access tokens only, renewed when due.
QCoro::Task<std::optional<QString>> currentBearer()
{
    auto bearer = PDFAccount::shared().session().currentBearer();
    co_return co_await std::move(bearer);
}

} // namespace

void installToolScreens(Settings& settings)
{
    SharedTools::shared().setTokenSource(currentBearer);
    EditorWindows::shared().setToken(currentBearer);
    DocumentSheets::install(QStringLiteral("showBatch"),
                            [&settings](DocState&, const QString&, QWidget* parent) -> QDialog* {
                                SharedTools::shared().setUp(settings);
                                return new BatchSheet(settings, parent);
                            });
    DocumentSheets::install(QStringLiteral("showCustomizeTools"),
                            [&settings](DocState&, const QString&, QWidget* parent) -> QDialog* {
                                return new CustomizeToolsSheet(settings, parent);
                            });
    WindowParts::install(WindowPart::toolsPage,
                         [&settings](DocState& state, const QString&, QWidget* parent) {
                             SharedTools::shared().setUp(settings);
                             return new ToolsPage(state, settings, parent);
                         });
    // A quick button of the tool row that names a catalogue tool: its in-app feature, else the
    // catalogue's tool, opened once the catalogue is at hand.
    ToolRowConfig::setToolOpener([](const QString& slug, DocState& state) {
        if (PDFTools::openInApp(slug, state))
            return;
        PDFTools::open(slug, &state, Compressor::baseName(state));
    });
}

} // namespace parvel
