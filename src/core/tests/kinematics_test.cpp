/*
 * Holds KinematicTree to the plain joint-by-joint reference, linkFrames, over random trees,
 * arm-like chains and awkward positions. A test builds joints and parents, compiles them into a
 * tree, moves a copy of the joints to the same positions, and compares the tree's frames with the
 * reference link by link. The parameterized suites run twice, with useGenericCode on and off; that
 * switch outlasts a test, so the fixtures reset it. The closing tests check the sine, cosine and
 * arctangent routines against the standard library.
 */
#include "core/kinematics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>

#include "core/isa.h"
#include "core/tests/arms.h"
#include "core/trig.h"

namespace halvorn::core {
namespace {

// Handed to the tree and the reference alike as the small-angle tolerance, and the unit in which
// the tiny test positions are expressed.
constexpr double kTol = 1e-12;

// Types follow the index: 3, 7 and 11 are linear, 4 and 9 fixed, and where both rules match, as at
// 19, linear wins. Even links get a z axis of length 1, 1.5 or 2, so scaling by the axis length is
// exercised. The random relative transform makes the part that a joint's motion leaves alone show
// up in the frames.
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

// The joints with their moving ones at q, in order.
std::vector<Joint> movedTo(std::vector<Joint> joints, const Eigen::VectorXd& q) {
  // Counts positions, not links: a fixed joint takes no entry, so after a rotary and a fixed joint
  // a linear one reads q[1].
  Eigen::Index k = 0;
  for (Joint& j : joints)
    if (j.dofs()) j.setPosition(q[k++]);
  return joints;
}

TEST(KinematicTree, MatchesJointByJointComposition) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  std::vector<Joint> joints = randomJoints(rng, 12);
  // Link 5 hangs off link 2 and link 8 off link 0, so the walk has to go back to frames earlier
  // than the one just computed.
  const std::vector<int> parents = {-1, 0, 1, 1, 3, 2, 5, 6, 0, 8, 9, 10};
  const KinematicTree tree(joints, parents, kTol);
  Eigen::VectorXd q(tree.dofs());
  for (int trial = 0; trial < 20; ++trial) {
    for (Eigen::Index i = 0; i < q.size(); ++i) q[i] = u(rng);
    const std::vector<Joint> moved = movedTo(joints, q);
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

// Trees that reach every way a link is composed: constant rotations that are the identity, turns
// about x or anything else; rotary axes along z (scaled or not) or not; linear and fixed joints;
// serial runs and branches; more positions than one batch of sines and cosines.
struct TreeCase {
  const char* name;
  int links;
  bool branches;
  // How positions are drawn: 0 plain, 1 angles at or below the small-angle tolerance, 2 angles
  // beyond the inlined reduction (on unit z axes, where the angle is the position exactly).
  int positions;
};

const TreeCase kTreeCases[] = {
    {"chain", 14, false, 0},       {"tree", 40, true, 0},        {"two_batches", 150, true, 0},
    {"tiny_angles", 30, true, 1},  {"huge_angles", 20, false, 2},
};

// Zero and an exact quarter turn get cases of their own because random draws would practically
// never hit them.
Vector3 pickRotation(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  switch (rng() % 4) {
    case 0: return Vector3::Zero();
    case 1: return Vector3(u(rng), 0, 0);
    case 2: return Vector3(3.14159265358979323846 / 2, 0, 0);
    default: return Vector3(u(rng), u(rng), u(rng));
  }
}

// Kinds 0 to 3 are rotary: 0 about unit z, 1 about z with length 2.5 and reversed sign, 2 and 3
// about a random axis. Kind 4 is linear and 5 fixed. Huge positions force kind 0, since scaling
// such an angle by an axis length would round it, and the rounding error alone could exceed the
// tolerance.
std::vector<Joint> mixedJoints(std::mt19937& rng, const TreeCase& tc) {
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  std::vector<Joint> joints;
  for (int i = 0; i < tc.links; ++i) {
    Joint j;
    const unsigned kind = tc.positions == 2 ? 0 : rng() % 6;
    j.type = kind < 4 ? JointType::Rotary : kind == 4 ? JointType::Linear : JointType::Fixed;
    j.axis = kind == 0 ? Vector3::UnitZ() : kind == 1 ? Vector3(0, 0, -2.5) : Vector3(u(rng), u(rng), u(rng));
    j.base = {Vector3(u(rng), u(rng), u(rng)), pickRotation(rng)};
    j.relative = {Vector3(u(rng), u(rng), u(rng)), pickRotation(rng)};
    joints.push_back(j);
  }
  return joints;
}

// Runs each tree case with the generic code forced and without. TearDown clears the switch, or
// later tests would silently stay on the generic code.
class KinematicTreeBuilds : public ::testing::TestWithParam<std::tuple<TreeCase, bool>> {
 protected:
  void SetUp() override { useGenericCode(std::get<1>(GetParam())); }
  void TearDown() override { useGenericCode(false); }
};

TEST_P(KinematicTreeBuilds, MatchesJointByJointComposition) {
  const TreeCase& tc = std::get<0>(GetParam());
  // Seeded from the case alone, so both builds of a case see the same joints and positions; the
  // chain, for example, uses 14 * 7 + 0 = 98.
  std::mt19937 rng(static_cast<unsigned>(tc.links * 7 + tc.positions));
  const std::vector<Joint> joints = mixedJoints(rng, tc);
  std::vector<int> parents;
  // With branches, link i draws a parent from -1 to i - 1: link 3 may get -1, 0, 1 or 2. Parents
  // therefore precede their children, as linkFrames demands, and several links may hang directly
  // off the root.
  for (int i = 0; i < tc.links; ++i)
    parents.push_back(tc.branches ? static_cast<int>(rng() % (i + 1)) - 1 : i - 1);
  const KinematicTree tree(joints, parents, kTol);
  // The root's bottom row is never read: composition is of isometries.
  const Transform root = toTransform({Vector3(0.1, 0.2, 0.3), Vector3(0.3, -0.2, 0.1)}, kTol);
  // Only the tree gets the junk row while the reference gets the clean root, so reading that row
  // would show up as a mismatch. The comparison covers all four rows, so the output's own bottom
  // row must be right as well.
  Transform root_with_junk_row = root;
  root_with_junk_row.matrix().row(3) << 5, -7, 9, 2;
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  Eigen::VectorXd q(tree.dofs());
  for (int trial = 0; trial < 5; ++trial) {
    // These values lie on both sides of the tolerance. The axis length shifts them too: 0.4 * kTol
    // on the axis of length 2.5 is an angle of about kTol itself.
    const double tiny[] = {0.0, 0.4 * kTol, -0.4 * kTol, -kTol, 3 * kTol};
    // Indexed by i % 3, so neighbouring positions in one call differ by many orders of magnitude.
    const double huge[] = {2e5, 1e9, 1e17};
    for (Eigen::Index i = 0; i < q.size(); ++i)
      q[i] = tc.positions == 0 ? u(rng) : tc.positions == 1 ? tiny[rng() % 5] : huge[i % 3] * u(rng);
    const std::vector<Joint> moved = movedTo(joints, q);
    const std::vector<Transform> expected = linkFrames(moved, parents, root, kTol);
    std::vector<Transform> frames;
    tree.frames(q, root_with_junk_row, frames);
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      // Translations grow along a long chain and their rounding error with them, so the bound is
      // relative to the frame's size, with 1.0 as a floor.
      const double scale = 1.0 + expected[i].matrix().norm();
      EXPECT_LT((frames[i].matrix() - expected[i].matrix()).norm(), 1e-12 * scale) << "link " << i;
      EXPECT_LT((tree.frame(i, q, root_with_junk_row).matrix() - expected[i].matrix()).norm(), 1e-12 * scale)
          << "link " << i;
    }
  }
}

// Five cases times two builds give ten tests, with names such as tree_generic. The suffix keeps
// the names unique, which gtest requires, and it accepts only letters, digits and underscores
// there.
INSTANTIATE_TEST_SUITE_P(KinematicTree, KinematicTreeBuilds,
                         ::testing::Combine(::testing::ValuesIn(kTreeCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_generic" : "_best");
                         });

// Chains as arms are described: standard and modified Denavit-Hartenberg tables (twists of 0 and
// of a quarter turn either way, each link shifting along one axis or none), tables with arbitrary
// twists and two-axis shifts, and a line of more than eight joints; of 1 to 9 positions, so that
// every way the sines and cosines are gathered is reached.
std::vector<Joint> dhChain(std::mt19937& rng, int n, bool arbitrary) {
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  const double twists[] = {0.0, arms::kPi / 2, -arms::kPi / 2, arms::kPi};
  std::vector<Joint> joints;
  for (int i = 0; i < n; ++i) {
    const double twist = arbitrary ? 3 * u(rng) : twists[rng() % 4];
    // The shift a is zero for about half the links in either kind of table. The shift d can be
    // zero only when arbitrary is false, because the flag short-circuits the draw.
    const double a = rng() % 2 ? u(rng) : 0.0, d = arbitrary || rng() % 2 ? u(rng) : 0.0;
    joints.push_back(arms::rotaryZ(arms::placement(a, d, twist)));
  }
  // A default Joint is fixed, so the chain has n + 1 links but only n positions.
  Joint flange;
  flange.base = arms::placement(0.0, 0.1, 0.0);
  joints.push_back(flange);
  return joints;
}

class DhChains : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { useGenericCode(GetParam()); }
  void TearDown() override { useGenericCode(false); }
};

TEST_P(DhChains, MatchJointByJointCompositionAtAnglesNearZeroAndAHalfTurn) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::vector<Joint>> chains = {arms::ur5eJoints(6), arms::pandaJoints(), arms::ur5eJoints(12)};
  // Odd lengths use the table twists and even lengths the arbitrary ones.
  for (int n = 1; n <= 9; ++n) chains.push_back(dhChain(rng, n, n % 2 == 0));
  // Angles at and around zero, the tolerance, a quarter turn and a half turn. The draw below takes
  // rng() % 11, so the 11 must follow the length of this list.
  const double special[] = {0.0,     0.5 * kTol, -kTol,         2 * kTol, -1e-9,          arms::kPi,
                            -arms::kPi, arms::kPi - 1e-9, -arms::kPi + 1e-12, arms::kPi / 2, 3 * arms::kPi};
  for (const std::vector<Joint>& joints : chains) {
    const std::vector<int> parents = arms::serialParents(joints.size());
    const KinematicTree tree(joints, parents, kTol);
    const Transform root = toTransform({Vector3(0.1, -0.2, 0.3), Vector3(0.2, 0.1, -0.4)}, kTol);
    Eigen::VectorXd q(tree.dofs());
    // Even trials use plain random angles up to 4 in size. Odd ones use the special values, exact
    // when trial % 4 is 3 and shifted by at most 1e-13, a tenth of kTol, when it is 1.
    for (int trial = 0; trial < 200; ++trial) {
      for (Eigen::Index i = 0; i < q.size(); ++i)
        q[i] = trial % 2 ? special[rng() % 11] + (trial % 4 == 1 ? 1e-13 * u(rng) : 0.0) : 4.0 * u(rng);
      const std::vector<Joint> moved = movedTo(joints, q);
      const std::vector<Transform> expected = linkFrames(moved, parents, root, kTol);
      std::vector<Transform> frames;
      tree.frames(q, root, frames);
      for (size_t i = 0; i < frames.size(); ++i) {
        const double scale = 1.0 + expected[i].matrix().norm();
        EXPECT_LT((frames[i].matrix() - expected[i].matrix()).norm(), 1e-12 * scale) << joints.size() << " " << i;
      }
      const size_t tip = joints.size() - 1;
      EXPECT_LT((tree.frame(tip, q, root).matrix() - expected[tip].matrix()).norm(),
                1e-12 * (1.0 + expected[tip].matrix().norm()))
          << joints.size();
    }
  }
}

// Non-finite positions and roots spread through the walk as they always did: each offset's
// entries all multiply their columns, a turn about x (a quarter turn too) mixes y and z, a turn
// about z mixes x and y, an identity turn leaves them; also where the walk skips an offset's zero
// entries or swaps columns for a quarter turn.
TEST_P(DhChains, NonFiniteNumbersReachTheEntriesTheyAlwaysReached) {
  // The expected frames are worked out here column by column instead of by linkFrames, so that
  // exactly the products described above decide which entries become non-finite.
  const std::vector<Joint> joints = arms::ur5eJoints(6);
  const std::vector<int> parents = arms::serialParents(joints.size());
  const KinematicTree tree(joints, parents, kTol);
  const double odd[] = {std::nan(""), std::numeric_limits<double>::infinity(), 1e17};
  // -1 puts the odd value into the root's rotation; 0 to 5 put it into that joint's position.
  for (int at = -1; at < 6; ++at) {
    for (const double value : odd) {
      Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(6, -1.2, 1.4);
      Transform root = Transform::Identity();
      if (at >= 0) q[at] = value;
      else root.matrix()(1, 0) = value;
      std::vector<Transform> expected;
      Matrix3 r = root.linear();
      Vector3 t = root.translation();
      for (size_t i = 0; i < joints.size(); ++i) {
        const Matrix3 turn = rotationMatrix(joints[i].base.rotation_vector, kTol);
        // The offset is applied with the parent's orientation, so this has to come before the
        // columns of r are turned.
        t += r * joints[i].base.position;
        // An identity turn is skipped, not multiplied out: NaN times 0 is NaN, so the product
        // would spread a bad column into its neighbour.
        if ((turn - Matrix3::Identity()).cwiseAbs().maxCoeff() > 1e-15) {
          // Copies, because each new column needs both old ones. Only the cosine at (1, 1) and the
          // sine at (2, 1) are used, which holds for turns about x.
          const Vector3 y = r.col(1), z = r.col(2);
          r.col(1) = y * turn(1, 1) + z * turn(2, 1);
          r.col(2) = z * turn(1, 1) - y * turn(2, 1);
        }
        if (joints[i].dofs()) {
          // The link index serves as the position index because the moving joints come first and
          // the fixed flange last. An infinite angle gives NaN for both sine and cosine, while
          // 1e17 stays finite.
          const double angle = q[static_cast<Eigen::Index>(i)], c = std::cos(angle), sn = std::sin(angle);
          const Vector3 x = r.col(0), y = r.col(1);
          r.col(0) = x * c + y * sn;
          r.col(1) = y * c - x * sn;
        }
        Transform frame = Transform::Identity();
        frame.linear() = r;
        frame.translation() = t;
        expected.push_back(frame);
      }
      std::vector<Transform> frames;
      tree.frames(q, root, frames);
      const Transform tip = tree.frame(joints.size() - 1, q, root);
      for (size_t i = 0; i < frames.size(); ++i) {
        for (int row = 0; row < 3; ++row) {
          for (int col = 0; col < 4; ++col) {
            const double e = expected[i](row, col);
            // Finiteness is compared rather than the value, since NaN equals nothing, itself
            // included. Finite entries are then checked with a relative bound, because a root
            // entry of 1e17 makes large numbers.
            EXPECT_EQ(std::isfinite(frames[i](row, col)), std::isfinite(e))
                << at << " " << value << " link " << i << " entry " << row << col;
            if (std::isfinite(e)) EXPECT_NEAR(frames[i](row, col), e, 1e-9 * (1.0 + std::abs(e)));
            if (i + 1 == frames.size()) EXPECT_EQ(std::isfinite(tip(row, col)), std::isfinite(e)) << at << " " << value;
          }
        }
      }
    }
  }
}

TEST_P(DhChains, SetJointToAScaledAxisIsSeenAsTheConstructorWouldSeeIt) {
  std::vector<Joint> joints = arms::ur5eJoints(6);
  const std::vector<int> parents = arms::serialParents(joints.size());
  KinematicTree tree(joints, parents, kTol);
  const Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(6, -1.2, 1.4);
  // Goes from a scaled axis to a unit one and back to a scaled one, so setJoint must switch in
  // both directions. At length 2, joint 3's position of 0.36 means an angle of 0.72.
  for (const double length : {2.0, 1.0, 0.5}) {
    joints[3].axis = Vector3(0, 0, length);
    tree.setJoint(3, joints[3]);
    const KinematicTree fresh(joints, parents, kTol);
    EXPECT_LT((tree.frame(6, q, Transform::Identity()).matrix() - fresh.frame(6, q, Transform::Identity()).matrix()).norm(),
              1e-14)
        << length;
  }
}

INSTANTIATE_TEST_SUITE_P(KinematicTree, DhChains, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "generic" : "best"); });

TEST(Isa, Avx2BuildsRunExactlyWhereTheMachineHasThem) {
#if defined(__GNUC__) && defined(__x86_64__)
  // Both features are required, since the processor reports them separately. The first check also
  // relies on the generic switch being off when the test starts.
  const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  const bool has = false;
#endif
  EXPECT_EQ(runsAvx2Code(), has);
  useGenericCode(true);
  EXPECT_FALSE(runsAvx2Code());
  useGenericCode(false);
  EXPECT_EQ(runsAvx2Code(), has);
}

// Refused are a parent list of the wrong length, a link that is its own parent, and two positions
// for a tree with a single moving joint.
TEST(KinematicTree, RejectsBadShapes) {
  std::vector<Joint> joints(2);
  EXPECT_THROW(KinematicTree(joints, {-1}, kTol), std::invalid_argument);
  EXPECT_THROW(KinematicTree(joints, {-1, 1}, kTol), std::invalid_argument);
  joints[0].type = JointType::Rotary;
  const KinematicTree tree(joints, {-1, 0}, kTol);
  EXPECT_EQ(tree.dofs(), 1);
  EXPECT_THROW(tree.frame(0, Eigen::VectorXd(2), Transform::Identity()), std::invalid_argument);
}

TEST(KinematicTree, DeepLinksGiveTheFramesOfTheWholeTree) {
  // Past 64 links the paths are gathered on each call and the positions span several batches.
  std::mt19937 rng(13);
  const int n = 300;
  std::vector<Joint> joints = randomJoints(rng, n);
  std::vector<int> parents(n);
  // Links 21 to 149 become a side branch: the path to link 299 runs through 0 to 20 and then 150
  // to 299, 171 links in all.
  for (int i = 0; i < n; ++i) parents[i] = i == 150 ? 20 : i - 1;  // one branch off link 20
  const KinematicTree tree(joints, parents, kTol);
  const Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(tree.dofs(), -2.0, 2.5);
  const Transform root = toTransform({Vector3(0.5, 0, 0), Vector3(0, 0.2, 0)}, kTol);
  std::vector<Transform> frames;
  tree.frames(q, root, frames);
  // Picks links on both sides of the 64-link limit and of the branch at 150. The whole-tree walk
  // is the reference here.
  for (size_t i : {0, 1, 63, 64, 65, 149, 150, 151, 299}) {
    const double scale = 1.0 + frames[i].translation().norm();
    EXPECT_LT((tree.frame(i, q, root).matrix() - frames[i].matrix()).norm(), 1e-12 * scale) << "link " << i;
  }
}

TEST(KinematicTree, SetJointRecompilesOneLinkAsTheConstructorWould) {
  std::mt19937 rng(11);
  std::vector<Joint> joints = randomJoints(rng, 10);
  const std::vector<int> parents = {-1, 0, 1, 2, 1, 4, 5, 0, 7, 8};
  KinematicTree tree(joints, parents, kTol);
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(tree.dofs(), -1.0, 2.0);
  std::vector<Joint> replaced = randomJoints(rng, 10);
  // Replacements pile up, so after step i the tree holds i + 1 new joints and must match one built
  // afresh from the same list. Every link is compared, which also catches damage to links that
  // were not replaced.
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
  // Switching between fixed and rotary changes the number of positions, which setJoint refuses. An
  // index one past the last link raises out_of_range instead.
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
      // The bound is relative down to results of 0.5 and absolute below that, at 1.15e-16, just
      // over the 1.11e-16 spacing of doubles between 0.5 and 1. Results near zero are thus not
      // held to their own much finer spacing.
      EXPECT_LE(std::abs(s - std::sin(x)), 2.3e-16 * std::max(std::abs(std::sin(x)), 0.5)) << x;
      EXPECT_LE(std::abs(c - std::cos(x)), 2.3e-16 * std::max(std::abs(std::cos(x)), 0.5)) << x;
    }
  }
  double s, c;
  sinCos(std::nan(""), s, c);
  EXPECT_TRUE(std::isnan(s) && std::isnan(c));
  sinCos(1e300, s, c);
  // Far outside the ranges above, the result must equal the library's bit for bit.
  EXPECT_EQ(s, std::sin(1e300));
}

TEST(SinCos, FourLanesAgreeWithOneLaneAlsoWhereALaneLeavesTheReducibleRange) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(-8.0, 8.0);
  const double odd[] = {2e5, -3e7, 1e300, std::nan(""), std::numeric_limits<double>::infinity(), 0.0, -0.0};
  for (int trial = 0; trial < 2000; ++trial) {
    Lanes4 x = {u(rng), u(rng), u(rng), u(rng)};
    // One lane gets an odd value while the other three stay ordinary, so special handling must not
    // disturb its neighbours. As 3, 4 and 7 share no factor, every value reaches every lane.
    if (trial % 3 == 0) x[trial % 4] = odd[trial % 7];
    Lanes4 s, c;
    sinCos4(x, s, c);
    for (int k = 0; k < 4; ++k) {
      double s1, c1;
      sinCos(x[k], s1, c1);
      // Covers infinity as well as NaN. A comparison with NaN is false, so the bounds below would
      // fail even when both sides agree.
      if (std::isnan(s1)) {
        EXPECT_TRUE(std::isnan(s[k]) && std::isnan(c[k])) << x[k];
        continue;
      }
      // Tighter than the library check: for a result of 0.6 the bound is 7.2e-17, less than the
      // spacing of doubles there, so both routines must give identical bits.
      EXPECT_LE(std::abs(s[k] - s1), 1.2e-16 * std::max(std::abs(s1), 0.5)) << x[k];
      EXPECT_LE(std::abs(c[k] - c1), 1.2e-16 * std::max(std::abs(c1), 0.5)) << x[k];
    }
  }
}

TEST(Atan2Nonnegative, AgreesWithLibmToTwoUlp) {
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (double scale_y : {1e-300, 1e-9, 1.0, 1e9}) {
    for (int i = 0; i < 100000; ++i) {
      const double y = scale_y * u(rng), x = u(rng);
      const double expected = std::atan2(y, x);
      // The gap to the next double above the expected angle. Results stay within a quarter turn,
      // so stepping towards 4.0 goes upwards.
      const double ulp = std::nextafter(expected, 4.0) - expected;
      EXPECT_LE(std::abs(atan2Nonnegative(y, x) - expected), 2 * ulp) << y << " " << x;
    }
  }
  // Edges of the quadrant: y of zero must give exactly 0, x of zero the library's quarter turn,
  // and equal arguments an eighth turn to about one spacing. 1e-310 is subnormal, and the guard
  // leaves out the case where both arguments are zero.
  for (double v : {0.0, 1e-310, 0.5, 1.0, 3.0, 1e300}) {
    EXPECT_EQ(atan2Nonnegative(0.0, v + 1.0), 0.0);
    if (v > 0) {
      EXPECT_EQ(atan2Nonnegative(v, 0.0), std::atan2(v, 0.0)) << v;
      EXPECT_LE(std::abs(atan2Nonnegative(v, v) - std::atan2(v, v)), 1.2e-16) << v;
    }
  }
}

}  // namespace
}  // namespace halvorn::core
