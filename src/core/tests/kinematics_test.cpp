#include "core/kinematics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/trig.h"

namespace halvorn::core {
namespace {

constexpr double kTol = 1e-12;

std::vector<Joint> randomJoints(std::mt19937& rng, int n) {
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  std::vector<Joint> joints;
  for (int i = 0; i < n; ++i) {
    Joint j;
    j.type = i % 4 == 3 ? JointType::Linear : i % 5 == 4 ? JointType::Fixed : JointType::Rotary;
    j.axis = i % 2 ? Vector3(u(rng), u(rng), u(rng)) : Vector3(0, 0, 1.0 + 0.5 * (i % 3));
    j.base = {Vector3(u(rng), u(rng), u(rng)), Vector3(u(rng), u(rng), u(rng))};
    j.relative = {Vector3(u(rng), u(rng), u(rng)), Vector3(u(rng), u(rng), u(rng))};
    joints.push_back(j);
  }
  return joints;
}

TEST(KinematicTree, MatchesJointByJointComposition) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  std::vector<Joint> joints = randomJoints(rng, 12);
  const std::vector<int> parents = {-1, 0, 1, 1, 3, 2, 5, 6, 0, 8, 9, 10};
  const KinematicTree tree(joints, parents, kTol);
  Eigen::VectorXd q(tree.dofs());
  for (int trial = 0; trial < 20; ++trial) {
    for (Eigen::Index i = 0; i < q.size(); ++i) q[i] = u(rng);
    std::vector<Joint> moved = joints;
    Eigen::Index k = 0;
    for (Joint& j : moved)
      if (j.dofs()) j.setPosition(q[k++]);
    const Transform root = toTransform({Vector3(0.1, 0.2, 0.3), Vector3(0.3, -0.2, 0.1)}, kTol);
    const std::vector<Transform> expected = linkFrames(moved, parents, root, kTol);
    std::vector<Transform> frames;
    tree.frames(q, root, frames);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_LT((frames[i].matrix() - expected[i].matrix()).norm(), 1e-12) << "link " << i;
      EXPECT_LT((tree.frame(i, q, root).matrix() - expected[i].matrix()).norm(), 1e-12) << "link " << i;
    }
  }
}

TEST(KinematicTree, RejectsBadShapes) {
  std::vector<Joint> joints(2);
  EXPECT_THROW(KinematicTree(joints, {-1}, kTol), std::invalid_argument);
  EXPECT_THROW(KinematicTree(joints, {-1, 1}, kTol), std::invalid_argument);
  joints[0].type = JointType::Rotary;
  const KinematicTree tree(joints, {-1, 0}, kTol);
  EXPECT_EQ(tree.dofs(), 1);
  EXPECT_THROW(tree.frame(0, Eigen::VectorXd(2), Transform::Identity()), std::invalid_argument);
}

TEST(KinematicTree, SetJointRecompilesOneLinkAsTheConstructorWould) {
  std::mt19937 rng(11);
  std::vector<Joint> joints = randomJoints(rng, 10);
  const std::vector<int> parents = {-1, 0, 1, 2, 1, 4, 5, 0, 7, 8};
  KinematicTree tree(joints, parents, kTol);
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(tree.dofs(), -1.0, 2.0);
  std::vector<Joint> replaced = randomJoints(rng, 10);
  for (size_t i = 0; i < joints.size(); ++i) {
    replaced[i].type = joints[i].type;  // as many positions as before
    joints[i] = replaced[i];
    tree.setJoint(i, replaced[i]);
    EXPECT_EQ(tree.parent(i), parents[i]);
    const KinematicTree fresh(joints, parents, kTol);
    std::vector<Transform> expected, frames;
    fresh.frames(q, Transform::Identity(), expected);
    tree.frames(q, Transform::Identity(), frames);
    for (size_t k = 0; k < frames.size(); ++k)
      EXPECT_LT((frames[k].matrix() - expected[k].matrix()).norm(), 1e-14) << "after " << i << ", link " << k;
  }
  Joint moving = joints[0];
  moving.type = moving.type == JointType::Fixed ? JointType::Rotary : JointType::Fixed;
  EXPECT_THROW(tree.setJoint(0, moving), std::invalid_argument);
  EXPECT_THROW(tree.setJoint(10, joints[0]), std::out_of_range);
}

TEST(SinCos, AgreesWithLibmToOneUlp) {
  std::mt19937_64 rng(3);
  for (double range : {1e-6, 1.0, 7.0, 1e3, 9e4}) {
    std::uniform_real_distribution<double> u(-range, range);
    for (int i = 0; i < 100000; ++i) {
      const double x = u(rng);
      double s, c;
      sinCos(x, s, c);
      EXPECT_LE(std::abs(s - std::sin(x)), 2.3e-16 * std::max(std::abs(std::sin(x)), 0.5)) << x;
      EXPECT_LE(std::abs(c - std::cos(x)), 2.3e-16 * std::max(std::abs(std::cos(x)), 0.5)) << x;
    }
  }
  double s, c;
  sinCos(std::nan(""), s, c);
  EXPECT_TRUE(std::isnan(s) && std::isnan(c));
  sinCos(1e300, s, c);
  EXPECT_EQ(s, std::sin(1e300));
}

}  // namespace
}  // namespace halvorn::core
