/*
 * Defines the Python extension module conversions and leaves its contents to bindModule.
 */
#include "conversions/conversions.h"

PYBIND11_MODULE(conversions, m) { halvorn::conversions::bindModule(m); }
