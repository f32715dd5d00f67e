/*
 * Makes the dynamics module importable; bindModule does all the binding.
 */
#include "dynamics/dynamics.h"

PYBIND11_MODULE(dynamics, m) { halvorn::dynamics::bindModule(m); }
