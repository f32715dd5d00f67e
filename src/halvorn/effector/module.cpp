/*
 * Makes the effector module importable; bindModule does all the binding.
 */
#include "effector/effector.h"

PYBIND11_MODULE(effector, m) { halvorn::effector::bindModule(m); }
