/*
 * Builds the Python extension module pose by passing it to bindModule().
 */
#include "pose/pose.h"

PYBIND11_MODULE(pose, m) { halvorn::pose::bindModule(m); }
