#pragma once

#include "pdf/TextEngineDocument.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace parvel {

// The engine's "prepareSignature": one argument, the JSON text of {page, rect?, name, reason?,
// location?}. Answers the base64 of the engine's document prepared for signing (see
// pdf::prepareSignature). Throws EngineError.
QString prepareSignatureCommand(const pdf::TextEngineDocument& document,
                                const nlohmann::json& args);

} // namespace parvel
