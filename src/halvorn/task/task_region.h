// A box of admissible task poses: a task frame at a relative pose on the base pose (which the
// region's item hands it), and a lower and an upper bound on the offsets drawn in that frame.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"
#include "node/node.h"

namespace halvorn::task {

namespace py = pybind11;

// State in the instance __dict__: the node's, and `_pose`, `_lower`, `_upper` (the "Relative
// Pose", "Lower Bound" and "Upper Bound" properties).
struct TaskRegion : node::Node {
  static void init(py::handle self, py::handle workspace, py::handle name, py::handle pose, py::handle lower,
                   py::handle upper);
};

// region.sampleTaskPose() and region.getTaskPose(), in C++ for a region of exactly this class
// (its own methods, the same numbers and the same draw); any other region is asked itself.
py::object sampleTaskPose(py::handle region);
py::object taskPose(py::handle region);

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::task
