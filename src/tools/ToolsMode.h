#pragma once

#include <QString>

namespace parvel {

class DocState;
class Settings;

// Puts the window's Tools mode page and the tool row's customize sheet into the program, and
// lets the row's quick buttons open catalogue tools. Call once at start-up.
void installToolsMode(Settings& settings);

// What a quick button naming a catalogue tool does: the in-app feature that serves the slug,
// else the catalogue's tool, opened once the catalogue is at hand; the caller doesn't wait.
void openQuickTool(const QString& slug, DocState& state);

} // namespace parvel
