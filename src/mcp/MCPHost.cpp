/*
 * Keeps the one MCPHost, built on the first call.
 */
#include "mcp/MCPHost.h"

namespace parvel {

MCPHost& MCPHost::shared()
{
    static MCPHost host;
    return host;
}

} // namespace parvel
