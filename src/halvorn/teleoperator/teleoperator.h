// Jogging a robot's tool frame with a trackball dragged in the 3-D view.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"

namespace halvorn::teleoperator {

namespace py = pybind11;

// `TeleoperatorInterface` is a VTK class of its own (registered with VTK's Python wrapping, based
// on vtkCallbackCommand), not a pybind11 class: VTK calls it as a command without going through
// Python, and a script sees a real vtkCallbackCommand. Scripts may subclass it; its state lives in
// the instance __dict__, and the command keeps its Python object for as long as it lives.
HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::teleoperator
