// Rendering the elements to an image file, for scripts, examples and tests.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace halvorn::visual {

namespace py = pybind11;

// Draws the props of `items` (visual elements, visual groups or VTK props) in an off-screen
// window and writes a PNG; RuntimeError when no X display is usable.
void renderToPng(py::handle items, const std::string& filename, int width, int height);

void bindRender(py::module_& m);

}  // namespace halvorn::visual
