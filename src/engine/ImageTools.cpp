#include "engine/ToolJob.h"
namespace parvel {
void addImageTools(std::map<QString, ToolRun>&) {}
}
