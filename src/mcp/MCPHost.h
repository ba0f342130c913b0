#pragma once

#include <QIcon>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace parvel {

class DocumentController;

// What the tools reach of the running application: the document controller whose documents
// are open in windows, and a way to bring the application to the front. The shell fills it in
// when it starts the MCP listener; unset, no document is open and nothing comes forward.
struct MCPHost {
    DocumentController* controller = nullptr;
    std::function<void()> activate;
    // The application's icon, shown in the alerts that ask the person to allow an action.
    QIcon icon;
    // The bearer token of the person's account for the cloud tools' calls. Unset, the shared
    // account's session gives it (renewing a short-lived token when due).
    std::function<QCoro::Task<std::optional<QString>>()> bearer;

    static MCPHost& shared();
};

} // namespace parvel
