#include "engine/ToolJob.h"
namespace parvel {
void addCompressTool(std::map<QString, ToolRun>&) {}
}
