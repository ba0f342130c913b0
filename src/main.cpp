#include "app/ParvelApp.h"
#include "engine/EngineWorker.h"
#include "mcp/MCPBridge.h"

int main(int argc, char** argv)
{
    // An AI app starts us as its MCP server: relay and leave before anything touches a display.
    if (parvel::hasMCPFlag(argc, argv))
        parvel::runMCPBridge();
    // The tool engine starts its workers as copies of this executable; they never show a window.
    if (parvel::hasEngineWorkerFlag(argc, argv))
        return parvel::runEngineWorker(argc, argv);
    return parvel::ParvelApp::run(argc, argv);
}
