/*
 * Composes links from the root outwards, reading each parent's frame from the results already
 * built, and moves a joint by replacing one half of its relative transform.
 */
#include "core/joint.h"

#include <stdexcept>

namespace halvorn::core {

int jointDofs(JointType type) { return type == JointType::Rotary || type == JointType::Linear ? 1 : 0; }

RigidTransform moveJoint(JointType type, const Vector3& axis, double q, const RigidTransform& relative) {
  RigidTransform moved = relative;
  if (type == JointType::Rotary) moved.rotation_vector = q * axis;
  else if (type == JointType::Linear) moved.position = q * axis;
  return moved;
}

std::vector<Transform> linkFrames(const std::vector<Joint>& joints, const std::vector<int>& parents,
                                  const Transform& root, double small_angle_tol) {
  if (joints.size() != parents.size()) throw std::invalid_argument("One parent index per joint is required");
  std::vector<Transform> frames;
  frames.reserve(joints.size());
  for (size_t i = 0; i < joints.size(); ++i) {
    const int parent = parents[i];
    // At i = 2 only -1, 0 and 1 pass, so the lookup below reads a frame already pushed. The cast
    // keeps the comparison signed; compared with a size_t, -1 would convert to a huge value and be
    // rejected.
    if (parent < -1 || parent >= static_cast<int>(i))
      throw std::invalid_argument("Parents must come before their children");
    const Transform& above = parent < 0 ? root : frames[static_cast<size_t>(parent)];
    frames.push_back(above * joints[i].frame(small_angle_tol));
  }
  return frames;
}

}  // namespace halvorn::core
