// The physically based surface record.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"

namespace halvorn::material {

namespace py = pybind11;

// Fields live in the instance __dict__ (see common/record.h).
struct Material {};

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::material
