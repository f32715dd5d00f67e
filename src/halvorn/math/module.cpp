/*
 * Entry point of the Python extension `math`; bindModule fills the module.
 */
#include "math/bounds_jacobian.h"

PYBIND11_MODULE(math, m) { halvorn::math::bindModule(m); }
