#pragma once

#include "mcp/MCPTool.h"
#include "textengine/TextEngine.h"
#include "textengine/TextEngineTypes.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace parvel {

// How the tools that change a PDF through the page-text engine reach it. The engine holds one
// document at a time and is shared with the windows, so a tool keeps the returned hold from its
// open to its last engine call (in practice, to the end of its run).

// Makes the engine hold the file's PDF, after waiting for the engine to be free. Fails with the
// file's read error or the engine's failure, unchanged.
QCoro::Task<TextEngine::Hold> openFileInEngine(QString path);

// Runs an engine method that answers {"pdf": base64} on what the engine holds and returns the
// PDF's bytes. An answer that isn't that fails with the engine's last error, else "The text
// engine couldn't do it.".
QCoro::Task<QByteArray> callEnginePDF(QString method, nlohmann::json arguments);

// Adds `text` on page `index` (0-based) of what the engine holds, through callEnginePDF.
QCoro::Task<QByteArray> addTextInEngine(int index, NewText text);

} // namespace parvel
