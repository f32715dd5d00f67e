// Kinematic chains: mass records, joints (and, later, bodies, links and chains).
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"

namespace halvorn::dynamics {

namespace py = pybind11;

void bindInertia(py::module_& m);
void bindJoint(py::module_& m);
void bindBody(py::module_& m);
void bindLink(py::module_& m);
void bindChain(py::module_& m);

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::dynamics
