#pragma once

namespace parvel {

class Settings;

// Puts the tool screens into the program: the batch sheet of the document windows, and the
// account's short-lived token for tool runs and tool pages. Call once at start-up; it loads
// nothing heavy.
void installToolScreens(Settings& settings);

} // namespace parvel
