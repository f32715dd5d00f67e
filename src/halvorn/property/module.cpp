/*
 * Builds the Python extension module property by passing it to bindModule.
 */
#include "property/property.h"

PYBIND11_MODULE(property, m) { halvorn::property::bindModule(m); }
