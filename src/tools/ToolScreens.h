#pragma once

#include "engine/Runner.h"

#include <qcoro/qcorotask.h>

namespace parvel {

class Settings;

// Puts the tool screens into the program: the batch sheet of the document windows, and the
// account's short-lived token for tool runs and tool pages. Call once at start-up; it loads
// nothing heavy.
void installToolScreens(Settings& settings);

// The question asked before a job that couldn't be done on this computer sends its files to the
// server: "Send to Our Server" or "Keep It Here", and whether to remember the answer.
QCoro::Task<Runner::ServerConsent> askServerConsent(const Runner::Job& job);

} // namespace parvel
