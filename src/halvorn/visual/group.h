// The visual elements of one chain with one bounding box fitted around them.
#pragma once

#include <pybind11/pybind11.h>

#include "visual/element.h"

namespace halvorn::visual {

// No C++ state: the box and the element list live in the instance __dict__ (`_bbox`,
// `_elements`), where Python's garbage collector sees them.
class VisualGroup {};

// The union of the elements' _getBounds, skipping boxes with a minimum above its maximum (frames,
// elements without geometry); [L, -L, L, -L, L, -L] when nothing counts.
Bounds unionBounds(py::handle elements);

void bindGroup(py::module_& m);

}  // namespace halvorn::visual
