#include "engine/ToolJob.h"
namespace parvel {
void addOcrTool(std::map<QString, ToolRun>&) {}
}
