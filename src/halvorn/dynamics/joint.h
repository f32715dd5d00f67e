// A link's placement under its parent: a base pose composed with a relative pose that the joint's
// position drives.
#pragma once

#include <pybind11/pybind11.h>

#include "common/pyobject.h"
#include "core/joint.h"
#include "pose/pose.h"
#include "property/property.h"

namespace halvorn::dynamics {

namespace py = pybind11;

// The configuration message (_config) and the positions (_positions) live in the instance
// __dict__. The two poses are the caller's Pose objects, held here so that composing joint poses
// (link poses down a chain) reads their numbers without a Python call.
class Joint : public property::WithConfig {
 public:
  const bind::HeldValue<pose::Pose>& basePose() const { return base_pose_; }
  const bind::HeldValue<pose::Pose>& relativePose() const { return rel_pose_; }
  // Each pose taken is watched (pose::Pose::watch): its writes count as changes of world poses.
  void setBasePose(py::object pose) { holdPose(base_pose_, std::move(pose)); }
  void setRelativePose(py::object pose) { holdPose(rel_pose_, std::move(pose)); }

  // base @ relative, from the poses' current numbers.
  core::RigidTransform transform() const;
  // The same as a matrix transform, for composing down a chain.
  core::Transform frame() const;
  // frame() of a joint that is exactly a _Joint, else its own pose() (an override) as a matrix.
  static core::Transform frameOf(py::handle joint);

  // joint.pose() as the core's form: read in C++ for a joint that is exactly a _Joint, else the
  // object's own pose() (an override).
  static core::RigidTransform poseOf(py::handle joint);
  // joint.setPositions(positions=...): in C++ for exactly a _Joint, else through the object.
  static void setPositionsOf(py::handle joint, py::object positions);
  // What _Joint.setPositions does.
  static void setPositions(py::object self, py::object positions);

  // Kind and axis of the message last applied (read when it is applied: editing the stored message
  // in place takes effect at the next _setConfig, as for every configured object).
  core::JointType type() const { return type_; }
  const Eigen::Vector3d& axis() const { return axis_; }
  void configure(core::JointType type, const Eigen::Vector3d& axis) {
    type_ = type;
    axis_ = axis;
    position_ = 0.0;
    pose::shapeChanged();
  }
  // Moves the relative pose to position q (nothing for a fixed joint).
  void moveTo(double q);
  // The position last moved to (0 once configured). The relative pose holds it as long as its
  // moved half equals position() * axis(); the compiled chain checks that before trusting it.
  double position() const { return position_; }
  // A chain's setPositions for a joint that is exactly a _Joint: q is its one value, or nullptr
  // for a fixed joint (which then holds an empty float64 array). No Python arguments are built,
  // and arrays that no caller can see are written in place instead of being replaced.
  static void setPositionExact(py::handle self, const double* q);

  // The two poses, for the garbage collector (a Pose subclass may refer back to the joint).
  int visitHeld(visitproc visit, void* arg) const {
    if (const int result = base_pose_.visit(visit, arg)) return result;
    return rel_pose_.visit(visit, arg);
  }

  // The joint as the core computes with it: kind, axis and both poses' current numbers (what the
  // compiled chain and the tool path compile). py::error_already_set when a pose's arrays cannot be
  // read, as the walk over the objects raises.
  core::Joint snapshot() const;
  static core::JointType jointType(py::handle config);

 private:
  static void holdPose(bind::HeldValue<pose::Pose>& held, py::object pose) {
    held.reset(std::move(pose));
    held->watch();
    pose::shapeChanged();
  }

  core::JointType type_ = core::JointType::Fixed;
  Eigen::Vector3d axis_ = Eigen::Vector3d::Zero();
  double position_ = 0.0;
  // The `_positions` entry last stored or found, while the joint's __dict__ is as stamped then.
  PyObject* positions_entry_ = nullptr;
  bind::DictStamp positions_stamp_;
  bind::HeldValue<pose::Pose> base_pose_;
  bind::HeldValue<pose::Pose> rel_pose_;
  // Each pose's matrix in frame(), kept while the pose holds the same numbers: base poses and the
  // relative poses of fixed joints seldom change, and walks ask for them again and again.
  struct FrameMemo {
    bool made = false;
    core::RigidTransform pose;
    core::Transform frame;
    const core::Transform& of(const core::RigidTransform& now);
  };
  mutable FrameMemo base_frame_, rel_frame_;
};

}  // namespace halvorn::dynamics
