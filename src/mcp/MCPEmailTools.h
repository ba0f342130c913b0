#pragma once

#include "mcp/MCPTool.h"

#include <vector>

namespace parvel {

// The e-mail group: email_draft, which opens a new message in the person's mail app with the
// PDF attached. Nothing is sent by Parvel.
std::vector<MCPTool> emailTools();

} // namespace parvel
