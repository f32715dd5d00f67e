// Rendering the elements to an image file, for scripts, examples and tests.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

class vtkCamera;

namespace halvorn::visual {

namespace py = pybind11;

// Aims `camera` at what the visible props of `items` draw, for a picture of width x height: the
// direction of view and the up stay, and what is shown comes to the middle and spans 90 % of the
// picture's width or height. False, and nothing changed, when nothing is shown.
bool fitCamera(vtkCamera& camera, py::handle items, int width, int height);

// Draws the props of `items` (visual elements, visual groups or VTK props) in an off-screen
// window and writes a PNG, looking through a copy of `camera`, or, when it is null, from the
// direction of (1, -1.6, 0.9), fitted to what is shown. RuntimeError when no X display is usable.
void renderToPng(py::handle items, const std::string& filename, int width, int height, vtkCamera* camera = nullptr);

void bindRender(py::module_& m);

}  // namespace halvorn::visual
