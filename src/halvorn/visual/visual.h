// The visual layer: VTK elements, frames, trackball, bounding box, mesh surfaces, primitive
// obstacles, trajectories, point clouds and groups (module halvorn.visual).
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"

namespace halvorn::visual {

namespace py = pybind11;

// LARGE_FLOAT of the package constants, bound when the module loads.
double largeFloat();

// Modules the elements call into (imported by bindModule, cached).
py::module_& visualModule();
py::module_& materialModule();

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::visual
