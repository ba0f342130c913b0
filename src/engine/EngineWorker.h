#pragma once

namespace parvel {

// True when the command line asks for the tool engine's worker mode ("--engine-worker").
bool hasEngineWorkerFlag(int argc, char** argv);

// The worker process of the tool engine: reads calls from stdin and answers on stdout, one JSON
// object per line, running one job at a time. Returns the exit code once stdin closes.
int runEngineWorker(int argc, char** argv);

} // namespace parvel
