#include "app/ParvelApp.h"
#include "mcp/MCPBridge.h"

int main(int argc, char** argv)
{
    // An AI app starts us as its MCP server: relay and leave before anything touches a display.
    if (parvel::hasMCPFlag(argc, argv))
        parvel::runMCPBridge();
    return parvel::ParvelApp::run(argc, argv);
}
