// The robot's numerical Jacobian of a tool frame's pose. Every evaluation is a setPositions (no
// effector sync) followed by the tool pose; when the robot, the tool frame, the chain and every link
// and joint above the tool are exactly ours and nothing is grasped, those evaluations leave nothing
// behind but the final restore, so they are computed on a compiled path from the root down to the
// tool link instead, without writing the chain.
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/errors.h"
#include "common/numpy.h"
#include "common/pyobject.h"
#include "core/jacobian.h"
#include "core/kinematics.h"
#include "dynamics/joint.h"
#include "dynamics/link.h"
#include "pose/pose.h"
#include "robot/robot.h"
#include "tool/tool_frame.h"

namespace halvorn::robot {
namespace {

using Vector6 = core::PoseVector;

constexpr double kStep = 0.001;
// Deeper than any real tree; a parent loop made by hand ends the compiled path, and the robot's own
// calls then report it.
constexpr size_t kMaxDepth = 10000;

Vector6 asVector(const core::RigidTransform& pose) {
  Vector6 v;
  v << pose.position, pose.rotation_vector;
  return v;
}

// The tool link's world pose as a function of the robot's joint positions alone: the joints on the
// way from the root down to the tool link, those of the robot's chain driven by their positions,
// every other one held where it is now.
class ToolPath {
 public:
  // Null when something on the way is not exactly ours.
  static std::unique_ptr<ToolPath> compile(py::handle chain, py::handle tool_link, Eigen::Index dofs) {
    if (!bind::isExactly<dynamics::Chain>(chain)) return nullptr;
    py::handle joints = bind::dictItem(chain, "_joints");
    if (!joints || !PyDict_Check(joints.ptr())) return nullptr;
    // Where each moving joint of the chain reads its value, in chain joint order.
    std::unordered_map<PyObject*, Eigen::Index> index;
    Eigen::Index next = 0;
    PyObject *key, *value;
    Py_ssize_t at = 0;
    while (PyDict_Next(joints.ptr(), &at, &key, &value)) {
      if (!bind::isExactly<dynamics::Joint>(value)) return nullptr;
      if (core::jointDofs(bind::exactCppPart<dynamics::Joint>(value).type()) == 0) continue;
      if (!index.emplace(value, next++).second) return nullptr;  // one joint listed twice
    }
    if (next != dofs) return nullptr;

    std::vector<py::handle> path;
    for (py::handle link = tool_link; link && !link.is_none(); link = bind::dictItem(link, "_parent")) {
      if (!bind::isExactly<dynamics::Link>(link) || path.size() == kMaxDepth) return nullptr;
      py::handle joint = bind::dictItem(link, "_joint");
      if (!joint || !bind::isExactly<dynamics::Joint>(joint)) return nullptr;
      path.push_back(joint);
    }
    auto out = std::unique_ptr<ToolPath>(new ToolPath());
    std::vector<core::Joint> compiled;
    std::vector<int> parents;
    for (auto joint = path.rbegin(); joint != path.rend(); ++joint) {
      core::Joint snapshot = dynamics::Joint::snapshot(*joint);
      const auto found = index.find(joint->ptr());
      if (found == index.end() || snapshot.dofs() == 0) snapshot.type = core::JointType::Fixed;
      else out->source_.push_back(found->second);
      parents.push_back(static_cast<int>(compiled.size()) - 1);
      compiled.push_back(snapshot);
    }
    out->tree_ = std::make_unique<core::KinematicTree>(compiled, parents, pose::smallAngleTol());
    out->q_.resize(static_cast<Eigen::Index>(out->source_.size()));
    return out;
  }

  Vector6 at(const Eigen::VectorXd& u) {
    for (size_t k = 0; k < source_.size(); ++k) q_[static_cast<Eigen::Index>(k)] = u[source_[k]];
    const core::Transform tool = tree_->frame(tree_->links() - 1, q_, core::Transform::Identity());
    return asVector(core::fromTransform(tool));
  }

 private:
  ToolPath() = default;
  std::unique_ptr<core::KinematicTree> tree_;
  std::vector<Eigen::Index> source_;  // per position of the path, its index among the robot's
  Eigen::VectorXd q_;
};

// The numbers of a one-dimensional float64 array, or nothing.
std::optional<Eigen::VectorXd> floatVector(py::handle values) {
  if (!py::isinstance<py::array>(values)) return std::nullopt;
  const auto* proxy = py::detail::array_proxy(values.ptr());
  const auto* descr = py::detail::array_descriptor_proxy(proxy->descr);
  if (proxy->nd != 1 || descr->type_num != py::detail::npy_api::NPY_DOUBLE_ || descr->byteorder == '>')
    return std::nullopt;
  Eigen::VectorXd out(proxy->dimensions[0]);
  for (Eigen::Index i = 0; i < out.size(); ++i)
    std::memcpy(&out[i], proxy->data + i * proxy->strides[0], sizeof(double));
  return out;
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
  py::object tool_link = tool::ToolFrame::ownToolLink(tool);
  py::handle chain = bind::dictItem(self, "_chain");
  const std::optional<Eigen::VectorXd> q = floatVector(q0);
  if (!tool_link || !chain || !q) return std::nullopt;
  std::unique_ptr<ToolPath> path = ToolPath::compile(chain, tool_link, q->size());
  if (!path) return std::nullopt;
  return differences(*q, [&](const Eigen::VectorXd& u) { return path->at(u); });
}

Vector6 toolVector(py::handle tool) {
  py::object link = tool::ToolFrame::ownToolLink(tool);
  if (link && bind::isExactly<dynamics::Link>(link)) return asVector(dynamics::worldPoseOf(link));
  py::object pose = bind::callMethod(tool, "getToolPose");
  return bind::readVector(bind::callMethod(pose, "toVector"), 6);
}

}  // namespace

py::object jacobian(py::object self, py::object tool_frame_name) {
  const bool own = Robot::isOwn(self);
  py::object tool = bind::callMethod(self, "getToolFrame", py::arg("name") = tool_frame_name);
  py::object q0 = bind::callMethod(self, "getPositions");
  auto restore = [&] {
    if (own) Robot::setPositions(self, q0, true);
    else bind::callMethod(self, "setPositions", py::arg("positions") = q0, py::arg("sync_effector") = true);
  };
  std::optional<Eigen::MatrixXd> jacobian = own ? compiledDifferences(self, tool, q0) : std::nullopt;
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
