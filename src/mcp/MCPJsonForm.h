#pragma once

#include "mcp/MCPTool.h"

#include <QDateTime>
#include <QString>

namespace parvel {

// The JSON bodies of the cloud tools, as AI apps have always read them: two spaces of
// indentation, " : " between a key and its value, keys sorted by their UTF-8 bytes, "/" as it
// is. "{}" when a text in the value isn't valid UTF-8 (nlohmann's own pretty form differs in the
// colon, so the form is written here).
QString mcpJSONText(const MCPJson& value);

// A date of those bodies: UTC, whole seconds, as 2025-03-07T14:05:09Z.
QString mcpDateFormat(const QDateTime& date);

} // namespace parvel
