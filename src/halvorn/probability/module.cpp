/*
 * Builds the Python extension module probability by passing it to bindModule.
 */
#include "probability/probability.h"

PYBIND11_MODULE(probability, m) { halvorn::probability::bindModule(m); }
