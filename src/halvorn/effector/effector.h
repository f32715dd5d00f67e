// The tools a robot carries at the end of its arm: the effector node with its commanded positions,
// open and closed, and the preset grippers.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"
#include "node/node.h"

namespace halvorn::effector {

namespace py = pybind11;

// State in the instance __dict__: the node's, `_num_dof` and `_positions` (the "Degrees of
// Freedom" and "Joint Positions" settings), `_opened_positions` and `_closed_positions`.
struct Effector : node::Node {
  // The constructor's body; `file` is relative to the resource folder.
  static void init(py::handle self, py::handle workspace, py::handle name, py::handle file, py::handle num_dof,
                   py::handle opened_positions, py::handle closed_positions);
  // What Effector.setPositions does: the chain takes `positions` as passed, and only what it
  // accepted is stored, as a new float64 array.
  static void setPositions(py::handle self, py::handle positions);
  // Whether obj is exactly one of our effector classes, none of which overrides an entity step
  // (a robot then places it without Python calls).
  static bool isExactly(py::handle obj);
};

// The preset grippers; their settings are class constants read through the object.
struct RobotiqGripper2F85 : Effector {};
struct FrankaHand : Effector {};

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::effector
