#pragma once

#include "pdf/TextEngineDocument.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace parvel {

// The engine's rewriting commands: "replace" (one line), "replaceBlocks" (paragraphs) and
// "addText" (a new paragraph). Each changes one page of the engine's document in place, so
// successive edits add up until the next "open".
bool isTextRewriteCommand(const QString& command);

// Runs one of them on `page` (already checked) and answers its JSON text: {"pdf", "plan"} for
// "replace" and "replaceBlocks", {"pdf"} for "addText". The plan names what drew the new text:
// "own" (the text's own font), "supplied" (the font file sent along), "removed" (no new text),
// or the standard font put in place of a font that lacks letters. Throws EngineError.
QString runTextRewrite(pdf::TextEngineDocument& doc, int page, const QString& command,
                       const nlohmann::json& args);

// The standard font closest to a style: Courier for "mono", Times for "serif", else Helvetica.
QString standardFontName(const QString& family, bool bold, bool italic);

} // namespace parvel
