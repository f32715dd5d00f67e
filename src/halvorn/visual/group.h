// The visual elements of one chain with one bounding box fitted around them.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "visual/element.h"

namespace halvorn::visual {

// No C++ state: the box and the element list live in the instance __dict__ (`_bbox`,
// `_elements`), where Python's garbage collector sees them.
class VisualGroup {};

// The union of the elements' _getBounds, skipping boxes with a minimum above its maximum (frames,
// elements without geometry); [L, -L, L, -L, L, -L] when nothing counts. A group among the
// elements (one without a _getBounds of its own) counts with its own elements. RuntimeError for a
// group that contains itself.
Bounds unionBounds(py::handle elements);

// Calls visit(item) for the items, depth first and in order, descending instead into every item
// for which children(item) gives an iterable. Each iterable is walked as it is when the walk
// reaches it, whatever the visits change. Iterative, so deep nesting does not overflow the C++
// stack; RuntimeError for an item met again inside itself.
void walkNested(py::handle items, const std::function<py::object(py::handle)>& children,
                const std::function<void(py::handle)>& visit);

void bindGroup(py::module_& m);

}  // namespace halvorn::visual
