/*
 * Defines the Python extension `fiducial`; this name must match the binary's.
 */
#include "fiducial/fiducial.h"

PYBIND11_MODULE(fiducial, m) { halvorn::fiducial::bindModule(m); }
