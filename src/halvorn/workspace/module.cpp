/*
 * Entry point of the workspace extension module; bindModule() fills it on import.
 */
#include "workspace/workspace.h"

PYBIND11_MODULE(workspace, m) { halvorn::workspace::bindModule(m); }
