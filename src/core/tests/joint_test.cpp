/*
 * Checks how a single joint turns a position into a transform, and how joints chain into link
 * frames. The low-level tests call moveJoint on a bare start transform, the later ones set a
 * position on a Joint and read the result as a pose or a frame. The last ones pass whole joint
 * lists with parent indices to linkFrames and compare against poses worked out by hand.
 */
#include "core/joint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace halvorn::core {
namespace {

constexpr double kTol = 1e-12;
constexpr double kPi = 3.14159265358979323846;

RigidTransform transform(const Vector3& position, const Vector3& rotation_vector) {
  RigidTransform t;
  t.position = position;
  t.rotation_vector = rotation_vector;
  return t;
}

TEST(Joint, DofsByType) {
  EXPECT_EQ(jointDofs(JointType::Fixed), 0);
  EXPECT_EQ(jointDofs(JointType::Rotary), 1);
  EXPECT_EQ(jointDofs(JointType::Linear), 1);
}

TEST(Joint, RotaryScalesTheUnnormalisedAxisAndKeepsPosition) {
  const RigidTransform start = transform({1, 2, 3}, {0.1, 0, 0});
  const RigidTransform moved = moveJoint(JointType::Rotary, {0, 0, 2}, 0.5, start);
  EXPECT_TRUE(moved.rotation_vector.isApprox(Vector3(0, 0, 1), kTol));
  EXPECT_EQ(moved.position, start.position);
}

TEST(Joint, LinearSetsPositionAndKeepsRotation) {
  const RigidTransform start = transform({1, 2, 3}, {0.1, 0.2, 0.3});
  const RigidTransform moved = moveJoint(JointType::Linear, {1, 0, 0}, 0.2, start);
  EXPECT_TRUE(moved.position.isApprox(Vector3(0.2, 0, 0), kTol));
  EXPECT_EQ(moved.rotation_vector, start.rotation_vector);
}

// A fixed joint returns the start unchanged, whereas a zero axis still replaces the moving part:
// the product with 5.0 is a zero vector, not the start's value.
TEST(Joint, FixedAndZeroAxisDoNotMove) {
  const RigidTransform start = transform({1, 2, 3}, {0.1, 0.2, 0.3});
  const RigidTransform fixed = moveJoint(JointType::Fixed, {1, 0, 0}, 5.0, start);
  EXPECT_EQ(fixed.position, start.position);
  EXPECT_EQ(fixed.rotation_vector, start.rotation_vector);
  EXPECT_EQ(moveJoint(JointType::Rotary, Vector3::Zero(), 5.0, start).rotation_vector, Vector3::Zero());
  EXPECT_EQ(moveJoint(JointType::Linear, Vector3::Zero(), 5.0, start).position, Vector3::Zero());
}

// The base turns the joint's x axis onto y, so sliding 0.2 along x from (1, 0, 0) ends at (1, 0.2,
// 0).
TEST(Joint, LinearMotionHappensInTheRotatedJointFrame) {
  Joint joint;
  joint.type = JointType::Linear;
  joint.axis = Vector3(1, 0, 0);
  joint.base = transform({1, 0, 0}, {0, 0, kPi / 2});
  joint.setPosition(0.2);
  const RigidTransform pose = joint.pose(kTol);
  EXPECT_TRUE(pose.position.isApprox(Vector3(1, 0.2, 0), kTol));
  EXPECT_TRUE(pose.rotation_vector.isApprox(joint.base.rotation_vector, kTol));
}

TEST(Joint, LinkFramesComposeDownTheTree) {
  // A planar two-link arm plus a second branch off the base: 0 <- 1, and 0 <- 2.
  std::vector<Joint> joints(3);
  for (Joint& j : joints) {
    j.type = JointType::Rotary;
    j.axis = Vector3::UnitZ();
  }
  joints[1].base = transform({1, 0, 0}, Vector3::Zero());
  joints[2].base = transform({0, 1, 0}, Vector3::Zero());
  // Joint 0's quarter turn carries the offsets of both children: (1, 0, 0) becomes (0, 1, 0) and
  // (0, 1, 0) becomes (-1, 0, 0), each then raised by the root's 1 along z.
  joints[0].setPosition(kPi / 2);
  joints[1].setPosition(kPi / 2);
  const Transform root = toTransform(transform({0, 0, 1}, Vector3::Zero()), kTol);
  const auto frames = linkFrames(joints, {-1, 0, 0}, root, kTol);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_LT((fromTransform(frames[0]).rotation_vector - Vector3(0, 0, kPi / 2)).norm(), 1e-12);
  EXPECT_LT((frames[1].translation() - Vector3(0, 1, 1)).norm(), 1e-12);
  // Compared as matrices because a half turn has two rotation vectors, pi about +z and pi about
  // -z.
  EXPECT_LT((frames[1].linear() - rotationMatrix(Vector3(0, 0, kPi), kTol)).norm(), 1e-12);
  EXPECT_LT((frames[2].translation() - Vector3(-1, 0, 1)).norm(), 1e-12);
}

TEST(Joint, FrameAgreesWithPoseComposition) {
  Joint joint;
  joint.type = JointType::Rotary;
  joint.axis = Vector3(0.3, -0.4, 0.5);
  joint.base = transform({0.1, 0.2, 0.3}, {0.4, -0.7, 1.1});
  joint.setPosition(1.3);
  const RigidTransform composed = joint.pose(kTol);
  const Transform frame = joint.frame(kTol);
  EXPECT_LT((frame.translation() - composed.position).norm(), 1e-12);
  EXPECT_LT((frame.linear() - rotationMatrix(composed.rotation_vector, kTol)).norm(), 1e-12);
}

// In order: fewer parents than joints, a link that is its own parent, a parent listed after its
// child, and an index below -1, the mark for the root.
TEST(Joint, LinkFramesRejectBadParents) {
  const std::vector<Joint> joints(2);
  const Transform root = Transform::Identity();
  EXPECT_THROW(linkFrames(joints, {-1}, root, kTol), std::invalid_argument);
  EXPECT_THROW(linkFrames(joints, {-1, 1}, root, kTol), std::invalid_argument);
  EXPECT_THROW(linkFrames(joints, {1, -1}, root, kTol), std::invalid_argument);
  EXPECT_THROW(linkFrames(joints, {-2, 0}, root, kTol), std::invalid_argument);
}

}  // namespace
}  // namespace halvorn::core
