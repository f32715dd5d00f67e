// The tool path: the links from the top of a robot's link tree down to one of its tool frames,
// compiled once for the hot paths that evaluate the tool pose at many joint positions (the robot's
// Jacobian, the solver). Each of them applies its own formula to the one compiled path.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/pyobject.h"
#include "core/ik.h"

namespace halvorn::dynamics {
class CompiledChain;
}

namespace halvorn::tool {

namespace py = pybind11;

// One tool path, kept compiled between uses.
//
// It is read from the compiled forms (dynamics/compiled.h) of the tool frame's chain and of the
// robot's chain, which check the objects first: the tool frame's links, then the robot's links from
// the one the tool frame hangs under up to the robot's base link, then whatever the robot hangs
// under. The joints that the robot chain's positions drive (its joint-table order) take their
// values from the positions given; every other joint stays where it stands now. This is what the
// robot's setPositions and the tool frame's getToolPose compute. The effector and grasped items
// that the robot places hang elsewhere, so a tool frame that reaches the robot through one of them
// has no tool path.
class ToolPath {
 public:
  // The compiled path of tool_frame, driven by robot_chain's positions. Null when the core cannot
  // stand for the objects: a tool frame, chain, link or joint that is not exactly our class, a tool
  // frame that does not hang in robot_chain, a joint that the positions drive outside that chain or
  // on two links of the path, a relative pose written by hand. The caller then goes through the
  // Python objects (whether the robot is of our own classes is the caller's to check). The path is
  // compiled again only when what it was compiled from has changed.
  //
  // Read again only when it may have changed: while the same compiled forms stand for the same
  // chains and tool link, no pose, joint or link tree has changed shape (pose::shapeStamp()), the
  // dicts it was read from are unwritten and the joints it holds where they stand are where they
  // stood, the path is used as it is.
  core::ToolPath* compiled(py::handle robot_chain, py::handle tool_frame);

 private:
  // What the last read rests on.
  struct Basis {
    PyObject* robot_chain = nullptr;  // compared only
    PyObject* tool_frame = nullptr;
    PyObject* tool_link = nullptr;
    std::weak_ptr<dynamics::CompiledChain> robot_form, tool_form;
    bind::DictStamp frame_dict, tool_chain_dict, robot_chain_dict, robot_joints_dict;
    uint64_t shape = 0;
    // The moving joints held where they stand in a compiled form, by their index there, as read.
    struct InForm {
      bool tool_form;
      size_t index;
      core::Joint joint;
    };
    std::vector<InForm> held_in_forms;
    // A moving joint above the robot: read again at every use.
    bool moving_above = false;
  };
  bool unchanged(py::handle robot_chain, py::handle tool_frame) const;

  // The joints from the top of the tree down to the tool link (the moved half of a driven joint
  // zero: the positions given later take its place), with the entry of the positions that drives
  // each (-1: held).
  struct Snapshot {
    std::vector<core::Joint> joints;
    std::vector<Eigen::Index> drives;
    Eigen::Index dofs = 0;

    Basis basis;  // not compared

    bool operator==(const Snapshot& other) const;
  };
  static std::optional<Snapshot> read(py::handle robot_chain, py::handle tool_frame);

  std::optional<Snapshot> snapshot_;
  std::optional<Basis> basis_;  // of snapshot_, while it may be used without reading
  std::optional<core::ToolPath> path_;
};

}  // namespace halvorn::tool
