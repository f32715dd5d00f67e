/*
 * Builds the Python extension module "variable" through halvorn::variable::bindModule.
 */
#include "variable/variable.h"

PYBIND11_MODULE(variable, m) { halvorn::variable::bindModule(m); }
