/*
 * Entry point that Python runs on import, leaving every binding to bindModule.
 */
#include "ik/inverse_kinematics.h"

PYBIND11_MODULE(ik, m) { halvorn::ik::bindModule(m); }
