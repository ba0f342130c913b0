#pragma once

#include "mcp/MCPTool.h"

#include <QDateTime>
#include <QString>

namespace parvel {

// JSON bodies of the tools as AI apps have always read them: pretty-printed with two-space
// indents and " : " between key and value (nlohmann's own pretty form differs in the colon, so
// the form is written here). A text that can't be written makes the whole body "{}".

// Keys sorted by their UTF-8 bytes, "/" as it is; bytes in a text that aren't UTF-8 (text from a
// PDF can hold them) become U+FFFD.
QString sortedJSONText(const MCPJson& value);
// Keys in the written order, "/" escaped; bytes that aren't UTF-8 as above.
QString plainJSONText(const MCPJson& value);
// The cloud tools' form: sorted as sortedJSONText, and "{}" when a text isn't UTF-8.
QString mcpJSONText(const MCPJson& value);

// A date of those bodies: UTC, whole seconds, as 2025-03-07T14:05:09Z.
QString mcpDateFormat(const QDateTime& date);

} // namespace parvel
