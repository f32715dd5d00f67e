/*
 * Entry point of the Python extension `material`; bindModule fills the module.
 */
#include "material/material.h"

PYBIND11_MODULE(material, m) { halvorn::material::bindModule(m); }
