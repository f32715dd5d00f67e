/*
 * Importing tool runs bindModule, which imports halvorn.node before binding ToolFrame on Node.
 */
#include "tool/tool_frame.h"

PYBIND11_MODULE(tool, m) { halvorn::tool::bindModule(m); }
