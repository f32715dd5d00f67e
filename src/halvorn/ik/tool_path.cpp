#include "ik/tool_path.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/pyobject.h"
#include "dynamics/joint.h"
#include "dynamics/link.h"
#include "pose/pose.h"
#include "tool/tool_frame.h"

namespace halvorn::ik {
namespace {

// The values of one of our chains' tables (`_links`, `_joints`), or null when it is not a dict.
PyObject* tableOf(py::handle chain, const char* name) {
  py::handle table = bind::dictItem(chain, name);
  return table && PyDict_Check(table.ptr()) ? table.ptr() : nullptr;
}

std::unordered_set<PyObject*> linksOf(PyObject* links) {
  std::unordered_set<PyObject*> out;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(links, &pos, &key, &value)) out.insert(value);
  return out;
}

py::handle toolLinkOf(py::handle tool_frame, PyObject* tool_links) {
  py::handle names = bind::dictItem(tool_frame, "_display_link_frames");
  if (!names || !PyList_Check(names.ptr()) || PyList_GET_SIZE(names.ptr()) == 0) return {};
  PyObject* link = PyDict_GetItemWithError(tool_links, PyList_GET_ITEM(names.ptr(), 0));
  if (!link && PyErr_Occurred()) throw py::error_already_set();
  return link;
}

}  // namespace

std::optional<core::ToolPath> snapshotToolPath(py::handle robot, py::handle tool_frame) {
  if (!bind::isExactly<tool::ToolFrame>(tool_frame)) return std::nullopt;
  py::handle robot_chain = bind::dictItem(robot, "_chain"), tool_chain = bind::dictItem(tool_frame, "_chain");
  if (!robot_chain || !tool_chain || !bind::isExactly<dynamics::Chain>(robot_chain) ||
      !bind::isExactly<dynamics::Chain>(tool_chain))
    return std::nullopt;
  PyObject* robot_links = tableOf(robot_chain, "_links");
  PyObject* tool_links = tableOf(tool_chain, "_links");
  PyObject* table = tableOf(robot_chain, "_joints");
  if (!robot_links || !tool_links || !table) return std::nullopt;
  py::handle tool_link = toolLinkOf(tool_frame, tool_links);
  if (!tool_link) return std::nullopt;  // getToolPose raises its own error

  // What the chain's setPositions drives: each joint its slice of the positions, in table order.
  std::unordered_map<PyObject*, Eigen::Index> entry_of;
  Eigen::Index dofs = 0;
  PyObject *key, *joint;
  Py_ssize_t pos = 0;
  while (PyDict_Next(table, &pos, &key, &joint)) {
    if (!bind::isExactly<dynamics::Joint>(joint)) return std::nullopt;
    if (core::jointDofs(bind::exactCppPart<dynamics::Joint>(joint).type()) == 0) continue;
    if (!entry_of.emplace(joint, dofs).second) return std::nullopt;
    ++dofs;
  }

  // Up from the tool link: the tool frame's links, then the robot's, then whatever the robot hangs
  // under, which its positions do not move.
  const std::unordered_set<PyObject*> in_tool = linksOf(tool_links), in_robot = linksOf(robot_links);
  enum class Stretch { Tool, Robot, Above } stretch = Stretch::Tool;
  std::vector<core::Joint> joints;
  std::vector<Eigen::Index> drives;
  dynamics::LoopGuard guard;
  for (py::handle link = tool_link; link;) {
    guard.visit(link);
    if (!bind::isExactly<dynamics::Link>(link)) return std::nullopt;
    py::handle link_joint = bind::dictItem(link, "_joint");
    if (!link_joint || !bind::isExactly<dynamics::Joint>(link_joint)) return std::nullopt;
    const bool tool_own = in_tool.count(link.ptr()) > 0, robot_own = in_robot.count(link.ptr()) > 0;
    if (stretch == Stretch::Tool && !tool_own) {
      if (joints.empty() || !robot_own) return std::nullopt;
      stretch = Stretch::Robot;
    }
    if (stretch == Stretch::Robot && !robot_own) stretch = Stretch::Above;
    if (stretch == Stretch::Above && (tool_own || robot_own)) return std::nullopt;
    const auto entry = entry_of.find(link_joint.ptr());
    if (entry != entry_of.end() && stretch != Stretch::Robot) return std::nullopt;
    joints.push_back(dynamics::Joint::snapshot(link_joint));
    drives.push_back(entry == entry_of.end() ? -1 : entry->second);
    py::handle parent = bind::dictItem(link, "_parent");
    link = parent && !parent.is_none() ? parent : py::handle();
  }
  if (stretch == Stretch::Tool) return std::nullopt;
  std::reverse(joints.begin(), joints.end());
  std::reverse(drives.begin(), drives.end());
  try {
    return core::ToolPath(joints, drives, dofs, core::Transform::Identity(), pose::smallAngleTol());
  } catch (const std::invalid_argument&) {
    return std::nullopt;  // one joint on two links of the path
  }
}

}  // namespace halvorn::ik
