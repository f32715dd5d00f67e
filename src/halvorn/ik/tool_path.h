// The path from the top of a robot's link tree down to one of its tool frames, compiled for the
// core's solver.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "core/ik.h"

namespace halvorn::ik {

namespace py = pybind11;

// The joints of the links from the top of the tree down to the tool frame's tool link, with the
// entries of the robot's positions (its chain's joint order) that drive them: what the robot's
// setPositions and the tool frame's getToolPose compute, without a Python call. Read as the
// objects stand now; the driven joints' moving half comes from the positions given later.
//
// Empty when the core cannot stand for the objects: a tool frame, chain, link or joint that is not
// exactly our class, a tool frame that does not hang in the robot's own chain, or a joint that the
// chain's positions drive twice or that moves outside it. The caller then goes through the Python
// objects. The robot's own class is the caller's to check.
std::optional<core::ToolPath> snapshotToolPath(py::handle robot, py::handle tool_frame);

}  // namespace halvorn::ik
