#pragma once

#include "mcp/MCPTool.h"

namespace parvel {

// A placeholder group with one harmless tool, so that AI apps can reach a working server while
// the PDF tools are still being built. It goes when the first real group arrives.
std::vector<MCPTool> stubTools();

} // namespace parvel
