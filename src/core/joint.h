// Joints of kinematic chains: a fixed base transform composed with a relative motion that the
// joint's position drives.
#pragma once

#include <vector>

#include "core/pose.h"

namespace halvorn::core {

enum class JointType { Fixed, Rotary, Linear };

// Number of position values a joint of this type takes: 0 or 1.
int jointDofs(JointType type);

// The relative motion of a joint at position q, starting from its current relative transform: a
// rotary joint's rotation vector becomes q * axis (its position is kept), a linear joint's position
// becomes q * axis (its rotation is kept), a fixed joint keeps the transform. The axis is used as
// given, not normalised: with axis (0, 0, 2) a rotary position of 0.5 turns 1 rad.
RigidTransform moveJoint(JointType type, const Vector3& axis, double q, const RigidTransform& relative);

// A joint as a chain holds it by value. Plain data, so a chain can keep its joints in one vector and
// evaluate link poses without touching Python.
struct Joint {
  JointType type = JointType::Fixed;
  Vector3 axis = Vector3::Zero();
  RigidTransform base;      // the joint frame in the parent link's frame
  RigidTransform relative;  // the motion, in the joint frame

  int dofs() const { return jointDofs(type); }
  // A fixed joint ignores the value.
  void setPosition(double q) { relative = moveJoint(type, axis, q, relative); }
  // base @ relative: the child link's frame in the parent link's frame, as Pose composition gives it.
  RigidTransform pose(double small_angle_tol) const { return base.compose(relative, small_angle_tol); }
  // The same as a matrix transform, for composing down a chain.
  Transform frame(double small_angle_tol) const {
    return toTransform(base, small_angle_tol) * toTransform(relative, small_angle_tol);
  }
};

// Frames of a tree of links in the frame of `root`, one joint per link. parents[i] is the index of
// link i's parent, or -1 for a link hung directly under root; every parent comes before its
// children (parents[i] < i), so one forward pass suffices. Throws std::invalid_argument when the
// sizes differ or a parent index breaks that order.
std::vector<Transform> linkFrames(const std::vector<Joint>& joints, const std::vector<int>& parents,
                                  const Transform& root, double small_angle_tol);

}  // namespace halvorn::core
