/*
 * Defines the Python extension module task and leaves all of its content to bindModule.
 */
#include "task/task_region.h"

PYBIND11_MODULE(task, m) { halvorn::task::bindModule(m); }
