#include "tools/ToolScreens.h"

#include "cloud/PDFAccount.h"
#include "tools/BatchSheet.h"
#include "tools/Compressor.h"
#include "tools/EditorWindows.h"
#include "tools/ToolsMode.h"
#include "tools/ToolsSheet.h"
#include "window/DocumentSheets.h"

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
    installToolsMode(settings);
    SharedTools::shared().setTokenSource(currentBearer);
    EditorWindows::shared().setToken(currentBearer);
    DocumentSheets::install(QStringLiteral("showBatch"),
                            [&settings](DocState&, const QString&, QWidget* parent) -> QDialog* {
                                SharedTools::shared().setUp(settings);
                                return new BatchSheet(settings, parent);
                            });
    DocumentSheets::install(
        QStringLiteral("showTools"),
        [&settings](DocState& state, const QString& name, QWidget* parent) -> QDialog* {
            return new ToolsSheet(state, name, settings, parent);
        });
}

} // namespace parvel
