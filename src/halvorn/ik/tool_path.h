// The path from the top of a robot's link tree down to one of its tool frames, compiled for the
// core's solver.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <vector>

#include "core/ik.h"

namespace halvorn::ik {

namespace py = pybind11;

// The joints of the links from the top of the tree down to a tool frame's tool link, with the
// entries of the robot's positions (its chain's joint order) that drive them: what the robot's
// setPositions and the tool frame's getToolPose compute, read as the objects stand now. The moving
// half of a driven joint is left at zero: the positions given later take its place.
struct PathSnapshot {
  std::vector<core::Joint> joints;
  std::vector<Eigen::Index> drives;
  Eigen::Index dofs = 0;

  bool operator==(const PathSnapshot& other) const;
};

// Empty when the core cannot stand for the objects: a tool frame, chain, link or joint that is not
// exactly our class, a tool frame that does not hang in the robot's own chain, or a joint that the
// chain's positions drive twice or that moves outside it. The caller then goes through the Python
// objects. The robot's own class is the caller's to check.
std::optional<PathSnapshot> snapshotToolPath(py::handle robot, py::handle tool_frame);

// A compiled path kept between solves, compiled again only when the snapshot differs.
class ToolPathCache {
 public:
  // Null when the snapshot cannot be compiled (one joint on two links of the path).
  core::ToolPath* get(PathSnapshot snapshot);

 private:
  std::optional<PathSnapshot> snapshot_;
  std::optional<core::ToolPath> path_;
};

}  // namespace halvorn::ik
