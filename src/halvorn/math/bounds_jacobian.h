// Inclusive bound tests of property writes and the central-difference Jacobian of a Python function.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"

namespace halvorn::math {

namespace py = pybind11;

// Whether value >= lower (element-wise and all, for arrays and lists). Raises ValueError
// "Bounds not supported for Value ... and Bound ..." for other pairings.
bool isWithinLower(py::handle value, py::handle lower);
bool isWithinUpper(py::handle value, py::handle upper);

py::object numericalJacobian(py::handle f, py::handle u, double du);

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::math
