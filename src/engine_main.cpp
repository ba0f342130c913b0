#include "engine/EngineWorker.h"

// A worker of the tool engine: `parvel --engine-worker` hands over to this executable, which
// alone carries the tools and the libraries they need.
int main(int argc, char** argv)
{
    return parvel::runEngineWorker(argc, argv);
}
