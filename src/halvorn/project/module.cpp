/*
 * Builds the Python extension module project by passing it to bindModule.
 */
#include "project/project.h"

PYBIND11_MODULE(project, m) { halvorn::project::bindModule(m); }
