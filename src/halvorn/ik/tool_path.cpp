#include "ik/tool_path.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/pyobject.h"
#include "dynamics/joint.h"
#include "dynamics/link.h"
#include "pose/pose.h"
#include "tool/tool_frame.h"

namespace halvorn::ik {
namespace {

// The chain's base link, when the chain is exactly ours.
py::handle baseLinkOf(py::handle chain) {
  if (!chain || !bind::isExactly<dynamics::Chain>(chain)) return {};
  py::handle base = bind::dictItem(chain, "_base_link");
  return base && !base.is_none() ? base : py::handle();
}

// A joint as the core computes with it, read from the C++ part of exactly a _Joint; the half that
// the position moves is zero when the joint is driven.
core::Joint coreJoint(py::handle joint, bool driven) {
  const dynamics::Joint& part = bind::exactCppPart<dynamics::Joint>(joint);
  core::Joint out;
  out.type = part.type();
  out.axis = part.axis();
  out.base = part.basePose()->transform();
  out.relative = part.relativePose()->transform();
  if (driven && out.type == core::JointType::Rotary) out.relative.rotation_vector.setZero();
  if (driven && out.type == core::JointType::Linear) out.relative.position.setZero();
  return out;
}

bool sameTransform(const core::RigidTransform& a, const core::RigidTransform& b) {
  return a.position == b.position && a.rotation_vector == b.rotation_vector;
}

bool sameJoint(const core::Joint& a, const core::Joint& b) {
  return a.type == b.type && a.axis == b.axis && sameTransform(a.base, b.base) && sameTransform(a.relative, b.relative);
}

}  // namespace

bool PathSnapshot::operator==(const PathSnapshot& other) const {
  if (dofs != other.dofs || drives != other.drives || joints.size() != other.joints.size()) return false;
  for (size_t i = 0; i < joints.size(); ++i)
    if (!sameJoint(joints[i], other.joints[i])) return false;
  return true;
}

core::ToolPath* ToolPathCache::get(PathSnapshot snapshot) {
  if (snapshot_ && *snapshot_ == snapshot) return path_ ? &*path_ : nullptr;
  path_.reset();
  snapshot_.reset();
  try {
    path_.emplace(snapshot.joints, snapshot.drives, snapshot.dofs, core::Transform::Identity(), pose::smallAngleTol());
  } catch (const std::invalid_argument&) {
    // One joint on two links of the path: left to the Python objects, and remembered as such.
  }
  snapshot_ = std::move(snapshot);
  return path_ ? &*path_ : nullptr;
}

std::optional<PathSnapshot> snapshotToolPath(py::handle robot, py::handle tool_frame) {
  py::handle tool_link = tool::ToolFrame::ownToolLink(tool_frame);
  if (!tool_link) return std::nullopt;  // not ours, or getToolPose raises its own error
  py::handle robot_chain = bind::dictItem(robot, "_chain");
  const py::handle tool_base = baseLinkOf(bind::dictItem(tool_frame, "_chain")), robot_base = baseLinkOf(robot_chain);
  py::handle table = robot_chain ? bind::dictItem(robot_chain, "_joints") : py::handle();
  if (!tool_base || !robot_base || !table || !PyDict_Check(table.ptr())) return std::nullopt;

  // What the chain's setPositions drives: each joint its slice of the positions, in table order.
  // Tables are short: a list searched from the front beats a hash table.
  std::vector<PyObject*> driven;
  driven.reserve(static_cast<size_t>(PyDict_GET_SIZE(table.ptr())));
  PyObject *key, *joint;
  Py_ssize_t pos = 0;
  while (PyDict_Next(table.ptr(), &pos, &key, &joint)) {
    if (!bind::isExactly<dynamics::Joint>(joint)) return std::nullopt;
    if (core::jointDofs(bind::exactCppPart<dynamics::Joint>(joint).type()) == 0) continue;
    if (std::find(driven.begin(), driven.end(), joint) != driven.end()) return std::nullopt;
    driven.push_back(joint);
  }
  auto entryOf = [&](py::handle j) -> Eigen::Index {
    const auto found = std::find(driven.begin(), driven.end(), j.ptr());
    return found == driven.end() ? -1 : static_cast<Eigen::Index>(found - driven.begin());
  };

  // Up from the tool link: the tool frame's links down to its base link, then the links down to
  // the robot's base link, then whatever the robot hangs under. The effector and grasped items
  // that the robot's positions move hang elsewhere (the robot places them), so a tool frame that
  // reaches the robot's base link through one of them never gets here.
  enum class Stretch { Tool, Robot, Above } stretch = Stretch::Tool;
  PathSnapshot out;
  out.dofs = static_cast<Eigen::Index>(driven.size());
  out.joints.reserve(16);
  out.drives.reserve(16);
  static const bind::Name joint_name("_joint"), parent_name("_parent");
  dynamics::LoopGuard guard;
  for (py::handle link = tool_link; link;) {
    guard.visit(link);
    if (!bind::isExactly<dynamics::Link>(link)) return std::nullopt;
    py::handle link_joint = bind::dictItem(link, joint_name);
    if (!link_joint || !bind::isExactly<dynamics::Joint>(link_joint)) return std::nullopt;
    const Eigen::Index entry = entryOf(link_joint);
    if (entry >= 0 && stretch != Stretch::Robot) return std::nullopt;
    out.joints.push_back(coreJoint(link_joint, entry >= 0));
    out.drives.push_back(entry);
    if (link.is(tool_base)) {
      if (stretch != Stretch::Tool) return std::nullopt;
      stretch = Stretch::Robot;
    } else if (link.is(robot_base)) {
      if (stretch != Stretch::Robot) return std::nullopt;
      stretch = Stretch::Above;
    }
    py::handle parent = bind::dictItem(link, parent_name);
    link = parent && !parent.is_none() ? parent : py::handle();
  }
  if (stretch != Stretch::Above) return std::nullopt;
  std::reverse(out.joints.begin(), out.joints.end());
  std::reverse(out.drives.begin(), out.drives.end());
  return out;
}

}  // namespace halvorn::ik
