#include "app/ParvelApp.h"
#include "mcp/MCPBridge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

bool hasFlag(int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    return false;
}

// The tool engine's workers are started as `parvel --engine-worker`; the tools live in the
// executable beside this one, so that the program itself never loads what only they need.
int runEngineWorker(char** argv)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("parvel: can't find the tool engine");
        return 127;
    }
    std::string worker(self, size_t(n));
    worker.replace(worker.rfind('/') + 1, std::string::npos, "parvel-engine");
    ::execv(worker.c_str(), argv);
    std::fprintf(stderr, "parvel: can't start the tool engine %s: %s\n", worker.c_str(), std::strerror(errno));
    return 127;
}

} // namespace

int main(int argc, char** argv)
{
    // An AI app starts us as its MCP server: relay and leave before anything touches a display.
    if (parvel::hasMCPFlag(argc, argv))
        parvel::runMCPBridge();
    if (hasFlag(argc, argv, "--engine-worker"))
        return runEngineWorker(argv);
    return parvel::ParvelApp::run(argc, argv);
}
