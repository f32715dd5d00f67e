// A named frame at a relative pose on a robot link: the tool whose world pose (the tool pose)
// motion steps, the solver and the teleoperator target.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"
#include "core/pose.h"
#include "node/node.h"

namespace halvorn::tool {

namespace py = pybind11;

// State in the instance __dict__: the node's, and `_pose` (the "Relative Pose" property).
struct ToolFrame : node::Node {
  static void init(py::handle self, py::handle workspace, py::handle name, py::handle pose);

  // The tool link of exactly a ToolFrame whose chain is exactly ours (the link its getToolPose
  // reads), or a null object for anything else.
  static py::object ownToolLink(py::handle frame);
  // The tool pose: composed in C++ when the frame, its chain and its tool link are exactly ours,
  // else the frame's own getToolPose() (which must give a Pose).
  static core::RigidTransform toolPoseOf(py::handle frame);
};

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::tool
