// The robot's numerical Jacobian of a tool frame's pose. Every evaluation is a setPositions (no
// effector sync) followed by the tool pose; when the robot and its tool path are ours and nothing
// is grasped, those evaluations leave nothing behind but the final restore, so they are computed on
// the compiled tool path instead, in one pass over its links, without writing the chain.
#include <optional>

#include "common/errors.h"
#include "common/numpy.h"
#include "common/pyobject.h"
#include "core/jacobian.h"
#include "dynamics/link.h"
#include "pose/pose.h"
#include "robot/robot.h"
#include "tool/tool_frame.h"

namespace halvorn::robot {
namespace {

using Vector6 = core::PoseVector;

constexpr double kStep = 0.001;

Vector6 asVector(const core::RigidTransform& pose) {
  Vector6 v;
  v << pose.position, pose.rotation_vector;
  return v;
}

template <class Evaluate>
Eigen::MatrixXd differences(const Eigen::VectorXd& q, Evaluate&& evaluate) {
  Eigen::MatrixXd jacobian(6, q.size());
  Eigen::VectorXd point = q;
  for (Eigen::Index i = 0; i < q.size(); ++i) {
    point[i] = q[i] + kStep;
    const Vector6 forward = evaluate(point);
    point[i] = q[i] - kStep;
    const Vector6 backward = evaluate(point);
    point[i] = q[i];
    jacobian.col(i) = core::poseJacobianColumn(forward, backward, kStep);
  }
  return jacobian;
}

// The compiled evaluations of a robot of ours, when everything on the tool's way allows them.
std::optional<Eigen::MatrixXd> compiledDifferences(py::handle self, py::handle tool, py::handle q0) {
  py::handle grasped = bind::dictItem(self, "_grasped_items");
  if (!grasped || !PyDict_Check(grasped.ptr()) || PyDict_GET_SIZE(grasped.ptr()) != 0) return std::nullopt;
  py::handle chain = bind::dictItem(self, "_chain");
  const std::optional<Eigen::VectorXd> q = bind::floatVector(q0);
  if (!chain || !q) return std::nullopt;
  // Not through the caster: it tries every other module's classes before a preset's.
  Robot* part = bind::builtCppPart<Robot>(self);
  if (!part) return std::nullopt;
  core::ToolPath* path = part->tool_path.compiled(chain, tool);
  if (!path || path->dofs() != q->size()) return std::nullopt;
  core::Jacobian jacobian;
  path->poseJacobian(*q, kStep, jacobian);
  return Eigen::MatrixXd(jacobian);
}

// getToolFrame, read straight from the map for a robot whose methods are all ours.
py::object toolFrameOf(py::handle self, bool own, py::handle name) {
  static const bind::Name frames_name("_tool_frames");
  py::handle frames = own ? bind::dictItem(self, frames_name) : py::handle();
  if (!frames || !PyDict_CheckExact(frames.ptr()))
    return bind::callMethod(self, "getToolFrame", py::arg("name") = name);
  PyObject* frame = PyDict_GetItemWithError(frames.ptr(), name.ptr());
  if (frame) return py::reinterpret_borrow<py::object>(frame);
  if (PyErr_Occurred()) throw py::error_already_set();
  bind::raiseKeyError(name);
}

Vector6 toolVector(py::handle tool) {
  py::object link = tool::ToolFrame::ownToolLink(tool);
  if (link && bind::isExactly<dynamics::Link>(link)) return asVector(dynamics::worldPoseOf(link));
  py::object pose = bind::callMethod(tool, "getToolPose");
  return bind::readVector(bind::callMethod(pose, "toVector"), 6);
}

}  // namespace

py::object jacobian(py::object self, py::object tool_frame_name) {
  const bool own = Robot::isExactly(self);
  py::object tool = toolFrameOf(self, own, tool_frame_name);
  py::object q0 = own ? Robot::positions(self) : bind::callMethod(self, "getPositions");
  auto restore = [&] {
    if (own) Robot::setPositions(self, q0, true);
    else bind::callMethod(self, "setPositions", py::arg("positions") = q0, py::arg("sync_effector") = true);
  };
  std::optional<Eigen::MatrixXd> jacobian = own ? compiledDifferences(self, tool, q0) : std::nullopt;
  if (jacobian) {
    // Nothing was written: the restore takes the numbers of q0 (a float64 vector, as the compiled
    // evaluations found it), and q0 is let go first, so that the store can take them in place when
    // nobody else holds the array.
    const std::optional<Eigen::VectorXd> values = bind::floatVector(q0);
    q0 = py::object();
    Robot::setPositions(self, values->data(), static_cast<size_t>(values->size()), true);
    return bind::newMatrixArray(*jacobian);
  }
  if (!jacobian) {
    try {
      jacobian = differences(bind::readVectorX(q0), [&](const Eigen::VectorXd& u) {
        py::array_t<double> point = bind::newArray(u);
        if (own) Robot::setPositions(self, point, false);
        else bind::callMethod(self, "setPositions", py::arg("positions") = point, py::arg("sync_effector") = false);
        return toolVector(tool);
      });
    } catch (...) {
      // The robot goes back to where it was before the error passes on; an error of the restore
      // itself would hide the one that matters.
      try {
        restore();
      } catch (py::error_already_set&) {
      } catch (std::exception&) {
      }
      throw;
    }
  }
  restore();
  return bind::newMatrixArray(*jacobian);
}

}  // namespace halvorn::robot
