#include "tool/tool_path.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "common/pyobject.h"
#include "dynamics/compiled.h"
#include "dynamics/joint.h"
#include "dynamics/link.h"
#include "pose/pose.h"
#include "tool/tool_frame.h"

namespace halvorn::tool {
namespace {

using dynamics::CompiledChain;

// The link a link hangs under, or a null handle.
py::handle parentOf(py::handle link) {
  static const bind::Name parent_name("_parent");
  py::handle parent = bind::dictItem(link, parent_name);
  return parent && !parent.is_none() ? parent : py::handle();
}

// The compiled form of a chain that is exactly ours, brought up to date with the objects; null when
// it cannot stand for the chain now.
std::shared_ptr<CompiledChain> refreshed(py::handle chain) {
  if (!chain || !bind::isExactly<dynamics::Chain>(chain)) return nullptr;
  const dynamics::Chain* part = bind::builtCppPart<dynamics::Chain>(chain);
  py::handle joints = bind::dictItem(chain, "_joints");
  if (!part || !part->compiled || !joints || !part->compiled->refresh(joints)) return nullptr;
  return part->compiled;
}

py::handle baseLinkOf(py::handle chain) {
  py::handle base = bind::dictItem(chain, "_base_link");
  return base && !base.is_none() ? base : py::handle();
}

bool sameTransform(const core::RigidTransform& a, const core::RigidTransform& b) {
  return a.position == b.position && a.rotation_vector == b.rotation_vector;
}

bool sameJoint(const core::Joint& a, const core::Joint& b) {
  return a.type == b.type && a.axis == b.axis && sameTransform(a.base, b.base) && sameTransform(a.relative, b.relative);
}

}  // namespace

bool ToolPath::Snapshot::operator==(const Snapshot& other) const {
  if (dofs != other.dofs || drives != other.drives || joints.size() != other.joints.size()) return false;
  for (size_t i = 0; i < joints.size(); ++i)
    if (!sameJoint(joints[i], other.joints[i])) return false;
  return true;
}

std::optional<ToolPath::Snapshot> ToolPath::read(py::handle robot_chain, py::handle tool_frame) {
  py::object tool_link = ToolFrame::ownToolLink(tool_frame);
  if (!tool_link) return std::nullopt;  // not ours, or getToolPose raises its own error
  py::handle tool_chain = bind::dictItem(tool_frame, "_chain");
  // Held: nothing below runs Python, but the forms must outlive their use.
  const std::shared_ptr<CompiledChain> tool_form = refreshed(tool_chain), robot_form = refreshed(robot_chain);
  if (!tool_form || !robot_form || tool_form == robot_form) return std::nullopt;
  const py::handle tool_base = baseLinkOf(tool_chain), robot_base = baseLinkOf(robot_chain);
  if (!tool_base || !robot_base) return std::nullopt;

  static const bind::Name joint_name("_joint");
  Snapshot out;
  Basis& basis = out.basis;
  basis.robot_chain = robot_chain.ptr();
  basis.tool_frame = tool_frame.ptr();
  basis.tool_link = tool_link.ptr();
  basis.robot_form = robot_form;
  basis.tool_form = tool_form;
  basis.frame_dict.stamp(bind::instanceDict(tool_frame));
  basis.tool_chain_dict.stamp(bind::instanceDict(tool_chain));
  basis.robot_chain_dict.stamp(bind::instanceDict(robot_chain));
  // Which joints the positions drive: the robot chain's joint table, a dict of its own.
  basis.robot_joints_dict.stamp(bind::dictItem(robot_chain, "_joints").ptr());
  out.dofs = robot_form->dofs();
  out.joints.reserve(16);
  out.drives.reserve(16);
  // Up from the tool link, bottom first. The tool frame's links, up to its base link, are held.
  long at = tool_form->indexOf(tool_link);
  if (at < 0) return std::nullopt;
  long top = at;
  for (; at >= 0; top = at, at = tool_form->parent(static_cast<size_t>(at))) {
    if (robot_form->drives(bind::dictItem(tool_form->link(static_cast<size_t>(at)), joint_name))) return std::nullopt;
    out.joints.push_back(tool_form->joint(static_cast<size_t>(at)));
    out.drives.push_back(-1);
    if (out.joints.back().dofs() > 0) basis.held_in_forms.push_back({true, static_cast<size_t>(at), out.joints.back()});
  }
  if (!tool_form->link(static_cast<size_t>(top)).is(tool_base)) return std::nullopt;
  const size_t tool_links = out.joints.size();

  // The robot's links, from the one the tool frame hangs under up to the robot's base link: the
  // joints of its table are driven by the positions.
  const py::handle mount = parentOf(tool_base);
  at = mount ? robot_form->indexOf(mount) : -1;
  if (at < 0) return std::nullopt;
  for (top = at; at >= 0; top = at, at = robot_form->parent(static_cast<size_t>(at))) {
    core::Joint joint = robot_form->joint(static_cast<size_t>(at));
    const Eigen::Index entry = robot_form->entry(static_cast<size_t>(at));
    if (entry >= 0 && joint.type == core::JointType::Rotary) joint.relative.rotation_vector.setZero();
    if (entry >= 0 && joint.type == core::JointType::Linear) joint.relative.position.setZero();
    if (entry < 0 && joint.dofs() > 0) basis.held_in_forms.push_back({false, static_cast<size_t>(at), joint});
    out.joints.push_back(joint);
    out.drives.push_back(entry);
  }
  if (!robot_form->link(static_cast<size_t>(top)).is(robot_base)) return std::nullopt;

  // Whatever the robot hangs under (the workspace origin link), held. Links hung by hand into a
  // loop raise, as the walk over the objects does.
  dynamics::LoopGuard guard;
  guard.visitPath(tool_link, tool_links);
  guard.visitPath(mount, out.joints.size() - tool_links);
  for (py::handle link = parentOf(robot_base); link; link = parentOf(link)) {
    guard.visit(link);
    if (!bind::isExactly<dynamics::Link>(link)) return std::nullopt;
    py::handle joint = bind::dictItem(link, joint_name);
    if (!joint || !bind::isExactly<dynamics::Joint>(joint) || robot_form->drives(joint)) return std::nullopt;
    const dynamics::Joint* part = bind::builtCppPart<dynamics::Joint>(joint);
    if (!part || !part->basePose() || !part->relativePose()) return std::nullopt;
    out.joints.push_back(part->snapshot());
    out.drives.push_back(-1);
    basis.moving_above = basis.moving_above || out.joints.back().dofs() > 0;
  }
  std::reverse(out.joints.begin(), out.joints.end());
  std::reverse(out.drives.begin(), out.drives.end());
  // Nothing above ran Python code: the stamp is the one the forms were refreshed at.
  basis.shape = pose::shapeStamp();
  return out;
}

bool ToolPath::unchanged(py::handle robot_chain, py::handle tool_frame) const {
  const Basis& basis = *basis_;
  if (basis.moving_above || robot_chain.ptr() != basis.robot_chain || tool_frame.ptr() != basis.tool_frame ||
      !basis.frame_dict.unchanged(bind::instanceDict(tool_frame)) ||
      !basis.robot_chain_dict.unchanged(bind::instanceDict(robot_chain)) ||
      !basis.robot_joints_dict.unchanged(bind::dictItem(robot_chain, "_joints").ptr()))
    return false;
  py::handle tool_chain = bind::dictItem(tool_frame, "_chain");
  if (!tool_chain || !basis.tool_chain_dict.unchanged(bind::instanceDict(tool_chain))) return false;
  // The name list of the tool frame is no dict: the tool link is looked up again.
  py::object tool_link = ToolFrame::ownToolLink(tool_frame);
  if (!tool_link || tool_link.ptr() != basis.tool_link) return false;
  // Refreshed first: that is where arrays written in place are found and counted.
  const std::shared_ptr<CompiledChain> tool_form = refreshed(tool_chain), robot_form = refreshed(robot_chain);
  if (!tool_form || !robot_form || tool_form != basis.tool_form.lock() || robot_form != basis.robot_form.lock() ||
      pose::shapeStamp() != basis.shape)
    return false;
  for (const Basis::InForm& held : basis.held_in_forms)
    if (!sameJoint((held.tool_form ? *tool_form : *robot_form).joint(held.index), held.joint)) return false;
  return true;
}

core::ToolPath* ToolPath::compiled(py::handle robot_chain, py::handle tool_frame) {
  if (basis_ && snapshot_ && unchanged(robot_chain, tool_frame)) return path_ ? &*path_ : nullptr;
  basis_.reset();
  std::optional<Snapshot> snapshot = read(robot_chain, tool_frame);
  if (!snapshot) return nullptr;
  basis_ = std::move(snapshot->basis);
  if (snapshot_ && *snapshot_ == *snapshot) return path_ ? &*path_ : nullptr;
  path_.reset();
  snapshot_.reset();
  try {
    path_.emplace(snapshot->joints, snapshot->drives, snapshot->dofs, core::Transform::Identity(),
                  pose::smallAngleTol());
  } catch (const std::invalid_argument&) {
    // One joint on two links of the path: left to the Python objects, and remembered as such.
  }
  snapshot_ = std::move(snapshot);
  return path_ ? &*path_ : nullptr;
}

}  // namespace halvorn::tool
