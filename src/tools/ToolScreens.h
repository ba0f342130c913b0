#pragma once

#include "engine/Runner.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include <functional>

namespace parvel {

class Settings;

// Puts the tool screens into the program: the batch sheet of the document windows, and the
// account's short-lived token for tool runs and tool pages. Call once at start-up; it loads
// nothing heavy.
void installToolScreens(Settings& settings);

// Where the tools' results go, in the application around them.
struct ToolResultHooks {
    // Opens a result as a document of the program.
    std::function<void(const QString& path)> openFile;
    // Shows results in the file manager.
    std::function<void(const QStringList& paths)> reveal;
};

// Sends the results of the tools sheet and the web tool windows where the hooks say. Called once
// at start-up.
void installToolResults(ToolResultHooks hooks);

// The question asked before a job that couldn't be done on this computer sends its files to the
// server: "Send to Our Server" or "Keep It Here", and whether to remember the answer.
QCoro::Task<Runner::ServerConsent> askServerConsent(const Runner::Job& job);

} // namespace parvel
