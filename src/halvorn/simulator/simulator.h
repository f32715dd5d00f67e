// The run loop of one program of a project: a tick of its root per period, a redraw of an
// optional viewer after each tick, until the first status that is not RUNNING.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"

namespace halvorn::simulator {

namespace py = pybind11;

// State in the instance __dict__: `_project`, `_viewer`; a run that finds its program adds
// `root`, `name` and `status`.
struct Simulator {};

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::simulator
