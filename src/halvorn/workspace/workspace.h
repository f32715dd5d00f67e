// The cell: the origin link that every placed object hangs under, and one name table per kind of
// node (robots, tool frames, effectors, items, cameras, fiducials, task regions).
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"
#include "property/property.h"

namespace halvorn::workspace {

namespace py = pybind11;

// State in the instance __dict__: `_origin_link` and the seven tables (dicts in registration order).
struct Workspace : property::WithConfig, property::WithState {};

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::workspace
