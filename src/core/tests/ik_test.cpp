/*
 * Checks the kinematics and the inverse-kinematics solver against slow, direct computations of the
 * same numbers. Test arms give joints, a drive table and a root; the oracles compose the chain
 * joint by joint, difference it twice per entry and invert through a singular value decomposition.
 * The tests compare stage by stage: tool frame and Jacobians, pose error, error clamp, damped
 * step, then the full loop, whose iteration count must match the oracle loop's as well. Random
 * input comes from fixed seeds. One solver test switches the process to the generic code path and
 * switches it back at its end.
 */
#include "core/ik.h"

#include <gtest/gtest.h>

#include <Eigen/SVD>
#include <cmath>
#include <random>
#include <string>

#include "core/isa.h"
#include "core/jacobian.h"
#include "core/tests/arms.h"

namespace halvorn::core {
namespace {

// Both the oracles and the ToolPath get this small-angle tolerance, so they treat tiny rotation
// vectors alike and can be compared to rounding.
constexpr double kTol = 1e-12;
// Step to each side in the central differences, so every difference spans 2 * 0.001 = 0.002 in the
// joint position.
constexpr double kDu = 0.001;

// joints run from the root to the tool. drives[i] is the entry of the position vector that joint i
// reads, or -1 for none, so it has one element per joint. dofs is the length of the position
// vector and may exceed the number of driven joints.
struct Arm {
  std::string name;
  std::vector<Joint> joints;
  std::vector<Eigen::Index> drives;
  Eigen::Index dofs;
  Transform root;
};

// Entries for moving joints in path order, then -1 for the fixed ones behind them: inOrder(6, 1)
// gives 0, 1, 2, 3, 4, 5, -1.
std::vector<Eigen::Index> inOrder(size_t moving, size_t fixed_after) {
  std::vector<Eigen::Index> drives;
  for (size_t i = 0; i < moving; ++i) drives.push_back(static_cast<Eigen::Index>(i));
  drives.insert(drives.end(), fixed_after, -1);
  return drives;
}

Arm ur5e() {
  std::vector<Joint> joints = arms::ur5eJoints();
  return {"ur5e", joints, inOrder(6, 1), 6, Transform::Identity()};
}

// Standing somewhere in the cell, with a tool frame off the flange.
Arm pandaWithTool() {
  std::vector<Joint> joints = arms::pandaJoints();
  Joint tool;
  // The tool is a second joint without an entry behind the flange, hence the 2 in inOrder(7, 2)
  // below; the drive table must grow with the joint list.
  tool.base = {Vector3(0.01, -0.02, 0.1034), Vector3(0, 0, -arms::kPi / 4)};
  joints.push_back(tool);
  const Transform root = toTransform({Vector3(0.5, -0.2, 0.8), Vector3(0.1, 0.2, 1.2)}, kTol);
  return {"panda", joints, inOrder(7, 2), 7, root};
}

// Every kind of joint: rotary about a tilted, longer-than-unit axis, linear, fixed between them, a
// rotary one that no entry drives, entries out of path order, and an entry that drives nothing.
Arm mixed() {
  // Seeded on each call, so each call builds the same arm. Adding or reordering draws changes the
  // arm for the tests that use it.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto randomPose = [&] { return RigidTransform{Vector3(u(rng), u(rng), u(rng)), Vector3(u(rng), u(rng), u(rng))}; };
  std::vector<Joint> joints(7);
  const JointType types[] = {JointType::Rotary, JointType::Fixed,  JointType::Linear, JointType::Rotary,
                             JointType::Rotary, JointType::Linear, JointType::Fixed};
  for (size_t i = 0; i < joints.size(); ++i) {
    joints[i].type = types[i];
    // Not normalized: the length varies from axis to axis and can reach 1.7 * sqrt(3), about 2.94.
    joints[i].axis = Vector3(u(rng), u(rng), u(rng)) * 1.7;
    joints[i].base = randomPose();
    // composedTool sets positions just on driven joints, so the others keep this random value when
    // their frame is taken.
    joints[i].relative = randomPose();
  }
  // Entry 0 drives the linear joint at index 2, entry 1 the linear one at index 5, entries 2 and 4
  // the rotary ones at 0 and 4. Entry 3 appears nowhere although dofs is 5. The zero-column test
  // depends on this layout.
  return {"mixed", joints, {2, -1, 0, -1, 4, 1, -1}, 5, toTransform(randomPose(), kTol)};
}

std::vector<Arm> allArms() { return {ur5e(), pandaWithTool(), mixed()}; }

// joints is taken by value because setPosition changes it; the caller's arm stays as it was
// between the plus and minus evaluations.
Transform composedTool(std::vector<Joint> joints, const std::vector<Eigen::Index>& drives,
                       const Eigen::VectorXd& q, const Transform& root) {
  Transform t = root;
  for (size_t i = 0; i < joints.size(); ++i) {
    if (drives[i] >= 0) joints[i].setPosition(q[drives[i]]);
    // Each frame is expressed in the one before it, so it multiplies from the right; the root
    // comes first.
    t = t * joints[i].frame(kTol);
  }
  return t;
}

Transform composedTool(const Arm& arm, const Eigen::VectorXd& q) {
  return composedTool(arm.joints, arm.drives, q, arm.root);
}

// 2n evaluations of the whole chain: the position difference and the rotation vector of
// R+ R-^T, each over 2 du.
Jacobian oracleJacobian(const Arm& arm, const Eigen::VectorXd& q) {
  Jacobian j(6, arm.dofs);
  for (Eigen::Index i = 0; i < arm.dofs; ++i) {
    Eigen::VectorXd plus = q, minus = q;
    plus[i] += kDu;
    minus[i] -= kDu;
    const Transform a = composedTool(arm, plus), b = composedTool(arm, minus);
    // plus and minus lie 0.002 apart, so a joint that slides the tool at unit rate differs by
    // 0.002 here and gives 1.
    j.col(i).head<3>() = (a.translation() - b.translation()) / 2.0 / kDu;
    // R+ R-^T is the small turn between the two sides in the common frame, far from a half turn
    // even when the tool itself is near one. Converting to Matrix3 picks the overload that throws
    // if the product is not a rotation.
    j.col(i).tail<3>() = rotationVector(Matrix3(a.linear() * b.linear().transpose())) / 2.0 / kDu;
  }
  return j;
}

// gain V diag(S / (S^2 + damping^2)) U^T e over the thin decomposition.
Eigen::VectorXd oracleUpdate(const Jacobian& j, const Vector6& e, double gain, double damping) {
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(j, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const Eigen::VectorXd s = svd.singularValues();
  // Damping bounds the inverse: with damping 0.1 a singular value of 0.1 gives 0.1 / 0.02 = 5
  // instead of 10, and zero gives 0. Without damping a zero singular value would be 0 / 0, so
  // callers need a positive damping for rank-deficient Jacobians.
  const Eigen::VectorXd inverse = s.array() / (s.array().square() + damping * damping);
  return gain * svd.matrixV() * inverse.asDiagonal() * svd.matrixU().transpose() * e;
}

Vector6 oracleError(const Transform& target, const Transform& tool) {
  // Goes through rotation vectors and their quaternions, giving target minus tool: the rotation
  // part is that of R_target R_tool^T. Position fills the first three entries, as in the
  // Jacobian's rows.
  const RigidTransform d = fromTransform(target).difference(fromTransform(tool), kTol);
  Vector6 e;
  e << d.position, d.rotation_vector;
  return e;
}

// Also serves as a source of plain random vectors, for Jacobian columns and errors; those uses
// need n = 6 to fit the fixed-size target.
Eigen::VectorXd randomPositions(std::mt19937& rng, Eigen::Index n, double range = 3.0) {
  std::uniform_real_distribution<double> u(-range, range);
  Eigen::VectorXd q(n);
  for (Eigen::Index i = 0; i < n; ++i) q[i] = u(rng);
  return q;
}

// Takes the arm as it stands, so a test that alters root or dofs does so before calling this.
ToolPath pathOf(const Arm& arm) { return ToolPath(arm.joints, arm.drives, arm.dofs, arm.root, kTol); }

TEST(ToolPath, ToolFrameAndJacobianMatchTheWholeChainEvaluatedTwiceAJoint) {
  std::mt19937 rng(11);
  for (const Arm& arm : allArms()) {
    ToolPath path = pathOf(arm);
    for (int trial = 0; trial < 20; ++trial) {
      const Eigen::VectorXd q = randomPositions(rng, arm.dofs);
      Jacobian j;
      Transform tool;
      path.jacobian(q, kDu, tool, j);
      const Transform expected = composedTool(arm, q);
      EXPECT_LT((tool.matrix() - expected.matrix()).norm(), 1e-12) << arm.name;
      EXPECT_LT((path.tool(q).matrix() - expected.matrix()).norm(), 1e-12) << arm.name;
      // Looser than the frame checks because differencing divides by 0.002: a rounding error of
      // 1e-15 in a pose becomes 5e-13 in a column.
      EXPECT_LT((j - oracleJacobian(arm, q)).cwiseAbs().maxCoeff(), 1e-9) << arm.name << " trial " << trial;
    }
  }
}

// The pose vector's central differences from 2n evaluations of the whole chain.
Jacobian oraclePoseJacobian(const Arm& arm, const Eigen::VectorXd& q) {
  Jacobian j(6, arm.dofs);
  auto vectorOf = [](const Transform& t) {
    const RigidTransform pose = fromTransform(t);
    PoseVector v;
    v << pose.position, pose.rotation_vector;
    return v;
  };
  for (Eigen::Index i = 0; i < arm.dofs; ++i) {
    Eigen::VectorXd plus = q, minus = q;
    plus[i] += kDu;
    minus[i] -= kDu;
    // The column rule is the core's own, so this oracle checks the poses that enter it. The bound
    // on the largest entry in the test below guards the rule itself.
    j.col(i) = poseJacobianColumn(vectorOf(composedTool(arm, plus)), vectorOf(composedTool(arm, minus)), kDu);
  }
  return j;
}

TEST(ToolPath, PoseJacobianIsTheWholeChainsAlsoAcrossAHalfTurn) {
  std::mt19937 rng(12);
  // A copy, since odd trials change the root. The change stays for the trials that follow.
  for (Arm arm : allArms()) {
    for (int trial = 0; trial < 20; ++trial) {
      const Eigen::VectorXd q = randomPositions(rng, arm.dofs);
      if (trial % 2 == 1) {
        // The tool turned 0.0005 short of a half turn at q: the two sides of some columns lie on
        // either side of it, where the rotation vector flips.
        const Transform tool = composedTool(arm, q);
        const Vector3 axis = Vector3(0.3, -0.5, 0.8).normalized();
        Transform turn = Transform::Identity();
        // Premultiplying the root by this makes the tool's rotation R_axis R_tool^T R_tool =
        // R_axis, whatever q was drawn. As 0.0005 is less than kDu, a joint turning the tool about
        // nearly this axis carries one side past the half turn.
        turn.linear() = Eigen::AngleAxisd(arms::kPi - 0.0005, axis).toRotationMatrix() * tool.linear().transpose();
        arm.root = turn * arm.root;
      }
      ToolPath path = pathOf(arm);
      Jacobian j;
      path.poseJacobian(q, kDu, j);
      EXPECT_LT((j - oraclePoseJacobian(arm, q)).cwiseAbs().maxCoeff(), 1e-10) << arm.name << " trial " << trial;
      // A flipped vector would differ by nearly 2 pi; over 0.002, with the axis's largest
      // component near 0.81, that is an entry of about 2500, well above the bound.
      EXPECT_LT(j.cwiseAbs().maxCoeff(), 1e3) << "no column holds the jump of a flipped rotation vector";
    }
  }
}

TEST(ToolPath, AnEntryThatDrivesNothingHasAZeroColumn) {
  const Arm arm = mixed();
  ToolPath path = pathOf(arm);
  Jacobian j, pose_j;
  Transform tool;
  path.jacobian(Eigen::VectorXd::Constant(arm.dofs, 0.3), kDu, tool, j);
  path.poseJacobian(Eigen::VectorXd::Constant(arm.dofs, 0.3), kDu, pose_j);
  for (const Jacobian* m : {&j, &pose_j}) {
    // A precision of 0.0 demands exact zeros, not small numbers. Entry 3 is the one missing from
    // the arm's drives.
    EXPECT_TRUE(m->col(3).isZero(0.0));
    EXPECT_TRUE(m->col(0).tail<3>().isZero(0.0)) << "a linear joint does not turn the tool";
  }
}

TEST(ToolPath, RejectsInconsistentDrives) {
  // A rotary joint and then a fixed one, so that each case below breaks one rule and a throw can
  // be traced to it.
  const std::vector<Joint> two = {arms::rotaryZ({}), Joint()};
  struct Case {
    const char* what;
    std::vector<Eigen::Index> drives;
    Eigen::Index dofs;
  };
  for (const Case& c : {Case{"sizes differ", {0}, 1}, Case{"entry beyond dofs", {1, -1}, 1},
                        Case{"entry below -1", {-2, -1}, 1}, Case{"fixed joint driven", {0, 1}, 2},
                        Case{"negative dofs", {-1, -1}, -1}}) {
    EXPECT_THROW(ToolPath(two, c.drives, c.dofs, Transform::Identity(), kTol), std::invalid_argument) << c.what;
  }
  // Two joints that may both be driven, so the shared entry 0 is the one thing wrong with the
  // drives {0, 0}.
  const std::vector<Joint> both = {arms::rotaryZ({}), arms::rotaryZ({})};
  EXPECT_THROW(ToolPath(both, {0, 0}, 1, Transform::Identity(), kTol), std::invalid_argument);
  ToolPath path(both, {0, 1}, 2, Transform::Identity(), kTol);
  // Three positions for two dofs: the length is rejected, so the uninitialized values do not
  // matter.
  EXPECT_THROW(path.tool(Eigen::VectorXd(3)), std::invalid_argument);
}

TEST(PoseError, IsThePoseDifferenceAlsoNearAHalfTurn) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 50; ++trial) {
    Vector3 axis(u(rng), u(rng), u(rng));
    axis.normalize();
    // Half the trials within a hair of a half turn, where the rotation vector flips.
    const double angle = trial % 2 ? arms::kPi - 1e-7 * std::abs(u(rng)) : 3.0 * u(rng);
    const Transform target = toTransform({Vector3(u(rng), u(rng), u(rng)), axis * angle}, kTol);
    const Transform tool = toTransform({Vector3(u(rng), u(rng), u(rng)), Vector3(u(rng), u(rng), u(rng))}, kTol);
    // Near a half turn the target's rotation vector may come out as either of two nearly opposite
    // ones. The error depends on the relative rotation alone, so that choice must not show.
    const Vector6 e = poseError(target, tool), expected = oracleError(target, tool);
    EXPECT_LT((e - expected).cwiseAbs().maxCoeff(), 1e-12) << trial;
  }
}

TEST(ClampError, ShortensOnlyLongerErrors) {
  const Vector6 e = (Vector6() << 0.3, 0.0, -0.4, 0.0, 0.0, 0.0).finished();  // length 0.5
  struct Case {
    double limit;
    Vector6 expected;
  };
  // A limit of 0.25 on a length of 0.5 halves every entry, keeping the direction; the other two
  // limits leave the error alone.
  for (const Case& c : {Case{0.25, e / 2.0}, Case{0.5, e}, Case{0.7, e}}) {
    const Vector6 clamped = clampError(e, c.limit);
    EXPECT_LT((clamped - c.expected).norm(), 1e-15) << c.limit;
  }
  EXPECT_TRUE(clampError(e, 0.5) == e) << "a length equal to the limit is kept to the bit";
}

// Jacobians of every shape the solver meets, and some it should survive.
std::vector<Jacobian> stepCases() {
  std::mt19937 rng(7);
  std::vector<Jacobian> out;
  // Fewer, as many and more columns than the six rows, so both tall and wide systems are solved.
  for (Eigen::Index n : {1, 3, 5, 6, 7, 9}) {
    Jacobian j(6, n);
    for (Eigen::Index c = 0; c < n; ++c) j.col(c) = randomPositions(rng, 6, 1.0);
    out.push_back(j);
    if (n >= 2) {
      Jacobian zero_column = j;
      zero_column.col(0).setZero();
      out.push_back(zero_column);
    }
    Jacobian zero_rows = j;
    // At most rank 4 remains, so five or more columns are dependent and part of the error cannot
    // be reached by any step.
    zero_rows.bottomRows<2>().setZero();
    out.push_back(zero_rows);
    if (n >= 2) {
      Jacobian repeated = j;
      // Loses a rank for up to six columns; with seven or nine, enough independent columns can
      // remain to span all six rows.
      repeated.col(1) = 2.0 * j.col(0);
      out.push_back(repeated);
    }
  }
  return out;
}

TEST(DampedStep, EqualsTheUpdateThroughTheDecompositionWithOrWithoutIt) {
  std::mt19937 rng(9);
  // Gain, damping and singular tolerance. A damped value s + 0.01 / s is at least 0.2, far above
  // 0.001, so every case must yield a step.
  const StepSettings settings{0.2, 0.1, 0.001};
  for (const Jacobian& j : stepCases()) {
    const Vector6 e = randomPositions(rng, 6, 0.1);
    const Eigen::VectorXd expected = oracleUpdate(j, e, settings.gain, settings.damping);
    Eigen::VectorXd direct, decomposed;
    ASSERT_TRUE(dampedStep(j, e, settings, direct)) << j;
    // The last argument asks for the route through the decomposition; both routes must meet the
    // same oracle.
    ASSERT_TRUE(dampedStep(j, e, settings, decomposed, true)) << j;
    EXPECT_LT((direct - expected).cwiseAbs().maxCoeff(), 1e-13) << j;
    EXPECT_LT((decomposed - expected).cwiseAbs().maxCoeff(), 1e-13) << j;
    for (Eigen::Index c = 0; c < j.cols(); ++c)
      if (j.col(c).isZero(0.0)) EXPECT_EQ(direct[c], 0.0) << "a joint that does not move the tool stays";
  }
}

// The value tested is s + damping^2 / s, smallest at s = damping, where it is 2 * damping. With
// damping 0.1, s = 1e-4 gives about 100 and passes while s = 0.1 gives 0.2. Undamped, it is s
// itself. The comparison is strict, and an undamped zero counts as singular even at tolerance 0.
TEST(DampedStep, SingularWhereADampedValueFallsBelowTheToleranceOrAValueIsZero) {
  // Singular values 2, 1, 0.5, 0.1, 0.01, 1e-4 along the diagonal.
  Jacobian diagonal = Jacobian::Zero(6, 6);
  const double values[] = {2, 1, 0.5, 0.1, 0.01, 1e-4};
  for (int i = 0; i < 6; ++i) diagonal(i, i) = values[i];
  Jacobian full_rank = diagonal;  // singular values 2, 1, 0.5, 0.6, 0.7, 0.5
  full_rank(3, 3) = 0.6;
  full_rank(4, 4) = 0.7;
  full_rank(5, 5) = 0.5;
  Jacobian zero_column = full_rank;
  zero_column.col(2).setZero();
  Jacobian repeated = full_rank;
  // Columns of length 2 and 4 along one axis merge into a singular value of sqrt(20), about 4.47,
  // and a zero. The smallest nonzero one, 0.5, damps to 0.52, just above the 0.5 tolerance used
  // with it.
  repeated.col(1) = 2.0 * full_rank.col(0);
  struct Case {
    const char* what;
    Jacobian j;
    StepSettings settings;
    bool moves;
  };
  const Case cases[] = {
      {"damped values are at least 2 * damping", diagonal, {0.2, 0.1, 0.001}, true},
      {"damped 0.1 + 0.01 / 0.1 = 0.2 below 0.25", diagonal, {0.2, 0.1, 0.25}, false},
      {"every damped value above 0.19", full_rank, {0.2, 0.1, 0.19}, true},
      {"undamped: 1e-4 below 0.001", diagonal, {0.2, 0.0, 0.001}, false},
      {"undamped: 0.5 equals 0.5, not below", full_rank, {0.2, 0.0, 0.5}, true},
      {"undamped: 0.5 below 0.5000001", full_rank, {0.2, 0.0, 0.5000001}, false},
      {"damped: a joint that does not move the tool", zero_column, {0.2, 0.1, 0.001}, true},
      {"undamped: its singular value is zero", zero_column, {0.2, 0.0, 0.0}, false},
      {"damped: a rank lost to a repeated column", repeated, {0.2, 0.1, 0.5}, true},
      {"undamped: a rank lost to a repeated column", repeated, {0.2, 0.0, 0.0}, false},
      {"nothing moves the tool", Jacobian::Zero(6, 6), {0.2, 0.1, 0.001}, false},
      {"nothing moves the tool, decomposed", Jacobian::Zero(6, 3), {0.2, 0.1, 0.5}, false},
      {"no joints: nothing to test", Jacobian::Zero(6, 0), {0.2, 0.0, 0.001}, true},
  };
  const Vector6 e = Vector6::Constant(0.01);
  for (const Case& c : cases) {
    // 7.0 marks the vector, so that any write by a rejected step shows up below.
    Eigen::VectorXd update = Eigen::VectorXd::Constant(c.j.cols(), 7.0);
    const bool moved = dampedStep(c.j, e, c.settings, update);
    EXPECT_EQ(moved, c.moves) << c.what;
    if (!moved) EXPECT_TRUE((update.array() == 7.0).all()) << c.what << ": a singular step leaves the update";
    // With no damping s / (s^2 + 0) is 1 / s, so the step is the gain times the pseudo-inverse.
    // The column count leaves out the case without joints.
    if (moved && c.settings.damping == 0.0 && c.j.cols() == 6) {
      const Eigen::VectorXd expected = c.settings.gain * c.j.completeOrthogonalDecomposition().pseudoInverse() * e;
      EXPECT_LT((update - expected).cwiseAbs().maxCoeff(), 1e-12) << c.what << ": undamped is the pseudo-inverse";
    }
  }
}

TEST(DampedSvd, GivesMinOfSixAndNDampedValuesWithZeroRowsAndColumnsLast) {
  // Column 2 and the last three rows stay zero. The singular values are 2, 1, 0.5 and 0 once
  // sorted, so the damped values follow that order and not their own size.
  Jacobian j = Jacobian::Zero(6, 4);
  j(0, 0) = 2.0;
  j(1, 1) = 0.5;
  j(2, 3) = 1.0;
  const DampedSvd damped(j, 0.1);
  ASSERT_EQ(damped.dampedValues().size(), 4);
  EXPECT_NEAR(damped.dampedValues()[0], 2.0 + 0.01 / 2.0, 1e-15);
  EXPECT_NEAR(damped.dampedValues()[1], 1.0 + 0.01 / 1.0, 1e-15);
  EXPECT_NEAR(damped.dampedValues()[2], 0.5 + 0.01 / 0.5, 1e-15);
  // 0 + 0.01 / 0 is infinite, hence not below a tolerance: with damping, one direction without
  // motion does not make the step singular.
  EXPECT_TRUE(std::isinf(damped.dampedValues()[3]));
  EXPECT_TRUE(damped.hasZero());
  EXPECT_FALSE(damped.singular());
  EXPECT_TRUE(DampedSvd(j, 0.0).singular());
  // When every singular value is zero nothing can move the tool, and damping does not rescue that.
  EXPECT_TRUE(DampedSvd(Jacobian::Zero(6, 4), 0.1).singular());
  // Undamped, 0 + 0 / 0 would be NaN; the value has to be a plain zero.
  EXPECT_EQ(DampedSvd(j, 0.0).dampedValues()[3], 0.0);
}

// The loop as the Python objects run it: the whole chain evaluated per position, the update
// through the decomposition.
SolveReport oracleSolve(const Arm& arm, const Transform& target, Eigen::VectorXd& q, const SolverSettings& s) {
  SolveReport report;
  for (long i = 0; i < s.max_iter; ++i) {
    report.iteration = i;
    const Vector6 e = clampError(oracleError(target, composedTool(arm, q)), s.error_clamp);
    // Measured after the clamp and before the update, so the report describes the position the
    // iteration started from.
    report.max_error = e.cwiseAbs().maxCoeff();
    // The update comes before the tolerance check, so the last iteration moves q too. Swapping the
    // two would leave q one step behind the solver's.
    q += oracleUpdate(oracleJacobian(arm, q), e, s.gain, s.damping);
    if (report.max_error <= s.tol) break;
  }
  return report;
}

// The angle lies in [0, pi], so values just under pi mark a target near a half turn.
double rotationAngle(const Transform& t) { return Eigen::AngleAxisd(t.linear()).angle(); }

// Targets at random positions and near a half turn (a tool pointing down from a tilted base
// is such a target), started 0.1 rad off in every joint.
TEST(Solve, ReachesRandomTargetsAsTheWholeChainLoopDoes) {
  std::mt19937 rng(21);
  for (const Arm& arm : {ur5e(), pandaWithTool()}) {
    ToolPath path = pathOf(arm);
    int solved = 0, half_turns = 0, trials = 0;
    // Sixty trials of any kind, then more draws until 15 targets near a half turn have been seen.
    while (trials < 60 || half_turns < 15) {
      const Eigen::VectorXd goal = randomPositions(rng, arm.dofs);
      const Transform target = composedTool(arm, goal);
      const bool half_turn = rotationAngle(target) > 3.0;
      // Past the sixtieth trial other targets are dropped before they count, so they do not weigh
      // on the solved share.
      if (trials >= 60 && !half_turn) continue;
      ++trials;
      half_turns += half_turn;
      Eigen::VectorXd q = goal.array() + 0.1, expected = q;
      const SolverSettings settings;
      const SolveReport report = solve(path, target, q, settings);
      const SolveReport oracle = oracleSolve(arm, target, expected, settings);
      ASSERT_EQ(report.status, SolveReport::Status::Done);
      EXPECT_EQ(report.iteration, oracle.iteration) << arm.name;
      EXPECT_LT((q - expected).cwiseAbs().maxCoeff(), 1e-9) << arm.name;
      // Done covers running out of iterations as well, so convergence is read from the error.
      if (report.max_error <= settings.tol) {
        ++solved;
        // q has moved once more since max_error was measured; that extra step must not take it out
        // of tolerance.
        EXPECT_LE(poseError(target, path.tool(q)).cwiseAbs().maxCoeff(), settings.tol);
      }
    }
    // Integer arithmetic: 60 trials need 54 solved. The rest may end unconverged, provided they
    // match the oracle loop.
    EXPECT_GE(solved, trials * 9 / 10) << arm.name;
  }
}

// Six and seven entries take the loop of fixed sizes, in the machine's best build and the generic
// one: with linear joints, entries out of path order and entries that drive nothing, it still
// steps as the whole-chain loop does.
TEST(Solve, StepsAsTheWholeChainLoopDoesWithLinearJointsAndUndrivenEntries) {
  std::mt19937 rng(8);
  for (const auto& [dofs, generic] : {std::pair{6, false}, {7, false}, {6, true}, {7, true}}) {
    useGenericCode(generic);
    Arm arm = mixed();
    // The drives still name entries 0, 1, 2 and 4, so a larger dofs just adds entries without a
    // joint: 3 and 5, and with seven also 6.
    arm.dofs = dofs;
    ToolPath path = pathOf(arm);
    for (int trial = 0; trial < 5; ++trial) {
      const Eigen::VectorXd goal = randomPositions(rng, dofs, 1.0);
      const Transform target = composedTool(arm, goal);
      Eigen::VectorXd q = goal.array() + 0.1, expected = q;
      SolverSettings settings;
      // The steps are compared, not convergence, so a short run is enough.
      settings.max_iter = 20;
      const SolveReport report = solve(path, target, q, settings);
      const SolveReport oracle = oracleSolve(arm, target, expected, settings);
      ASSERT_EQ(report.status, SolveReport::Status::Done);
      EXPECT_EQ(report.iteration, oracle.iteration) << dofs << (generic ? " generic" : "");
      EXPECT_LT((q - expected).cwiseAbs().maxCoeff(), 1e-9) << dofs << (generic ? " generic" : "");
      // Exact equality holds because the zero column gives an update of exactly 0, and both sides
      // compute goal[3] + 0.1 the same way.
      EXPECT_EQ(q[3], goal[3] + 0.1) << "an entry that drives nothing stays";
    }
  }
  // The switch outlives the test, so it is put back for those that run after it.
  useGenericCode(false);
}

TEST(Solve, StopsAtIterationZeroAtTheTargetAndAfterOneUpdateWithOneIteration) {
  std::mt19937 rng(4);
  const Arm arm = ur5e();
  ToolPath path = pathOf(arm);
  const Eigen::VectorXd start = randomPositions(rng, 6);
  Eigen::VectorXd q = start;
  SolveReport report = solve(path, composedTool(arm, start), q, SolverSettings());
  EXPECT_EQ(report.iteration, 0);
  EXPECT_LT(report.max_error, 1e-12);
  EXPECT_LT((q - start).cwiseAbs().maxCoeff(), 1e-12);

  const Transform far = composedTool(arm, start.array() + 0.5);
  SolverSettings once;
  once.max_iter = 1;
  q = start;
  report = solve(path, far, q, once);
  EXPECT_EQ(report.iteration, 0);
  const Vector6 e = clampError(oracleError(far, composedTool(arm, start)), once.error_clamp);
  EXPECT_NEAR(report.max_error, e.cwiseAbs().maxCoeff(), 1e-12);
  // 0.2 and 0.1 stand for the default gain and damping of SolverSettings; changing those defaults
  // means changing them here.
  EXPECT_LT((q - start - oracleUpdate(oracleJacobian(arm, start), e, 0.2, 0.1)).cwiseAbs().maxCoeff(), 1e-12);

  SolverSettings none;
  none.max_iter = 0;
  q = start;
  report = solve(path, far, q, none);
  // No iteration ran, which -1 tells apart from stopping in iteration 0.
  EXPECT_EQ(report.iteration, -1);
  EXPECT_TRUE(q == start);
}

TEST(Solve, StopsOnSingularStepsAndNonFiniteErrors) {
  const Arm arm = ur5e();
  ToolPath path = pathOf(arm);
  // Stretched out with the wrist lined up: two singular values vanish.
  const Eigen::VectorXd stretched = Eigen::VectorXd::Zero(6);
  Eigen::VectorXd q = stretched;
  SolverSettings undamped;
  undamped.damping = 0.0;
  SolveReport report = solve(path, composedTool(arm, Eigen::VectorXd::Constant(6, 0.3)), q, undamped);
  EXPECT_EQ(report.status, SolveReport::Status::Singular);
  EXPECT_EQ(report.iteration, 0);
  // The singular step is found before q is written, so the start survives. The next solve begins
  // from this same q.
  EXPECT_TRUE(q == stretched);

  Transform nowhere = Transform::Identity();
  // A NaN fails every <= comparison, so the tolerance check alone could not end the loop; the
  // status must name it, with q left unchanged.
  nowhere.translation().x() = std::nan("");
  report = solve(path, nowhere, q, SolverSettings());
  EXPECT_EQ(report.status, SolveReport::Status::NonFinite);
  EXPECT_TRUE(q == stretched);
}

}  // namespace
}  // namespace halvorn::core
