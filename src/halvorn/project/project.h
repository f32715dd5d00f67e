// The project: one workspace, one variables container, the programs by name and a system object.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"

namespace halvorn::project {

namespace py = pybind11;

// State in the instance __dict__: `_workspace`, `_variables`, `_behaviors` (the program map) and
// `_system`, all set by _reset.
struct Project {};

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::project
