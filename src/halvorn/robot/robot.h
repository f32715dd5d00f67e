// A robot arm of the cell: a node that owns the arm's chain and its joint positions, and carries
// after its interface link its attached effector, its tool frames and the items it grasps.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"
#include "core/pose.h"
#include "node/node.h"
#include "tool/tool_path.h"

namespace halvorn::robot {

namespace py = pybind11;

// State in the instance __dict__: the node's, `_num_dof`, `_effector_name` and `_positions` (the
// "Degrees of Freedom", "Attached Effector" and "Joint Positions" settings), `_interface_link`,
// `_tool_frames` and `_grasped_items` (dicts in insertion order). In C++ only: a compiled tool path.
struct Robot : node::Node {
  static void init(py::handle self, py::handle workspace, py::handle name, py::handle file, py::handle num_dof,
                   py::handle interface_link, py::handle mesh_file_path, py::handle display_link_frames,
                   py::handle min_positions, py::handle max_positions);

  // Classes of ours that override none of Robot's methods: the robot's own calls on an object of
  // exactly such a class run in C++. Robot is one; a preset registers its class here.
  static void addExactClass(py::handle cls);
  static bool isExactly(py::handle obj);

  // What Robot.getPositions and Robot.getNumDofs return, for callers that hold an own robot.
  static py::object positions(py::handle self);
  static py::object numDofs(py::handle self);

  // What Robot.setPositions does: the chain first, then the store of what it accepted, then the
  // effector (when sync_effector) and the grasped items follow the interface link.
  static void setPositions(py::handle self, py::handle positions, bool sync_effector);
  // The same for n values read already, as a float64 array of them would be.
  static void setPositions(py::handle self, const double* values, size_t n, bool sync_effector);

  // The interface link's world pose, in C++ for exactly a _Link, else its own getWorldPose().
  // in_cpp, when given, tells whether that called no Python code.
  static core::RigidTransform interfacePose(py::handle self, bool* in_cpp = nullptr);

  // The tool path _getJacobian last evaluated, used again while its links are unchanged.
  tool::ToolPath tool_path;
};

// State in the instance __dict__: `_item` and `_pose`.
struct GraspedItem {};

// Robot._getJacobian: the central differences of the tool frame's pose over the joints.
py::object jacobian(py::object self, py::object tool_frame_name);

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::robot
