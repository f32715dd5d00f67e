/*
 * Creates the Python extension module behavior, whose whole contents bindModule registers.
 */
#include "behavior/behavior.h"

PYBIND11_MODULE(behavior, m) { halvorn::behavior::bindModule(m); }
