// Forward kinematics of arms built from standard Denavit-Hartenberg parameters: the UR5e, and
// chains of 6 to 48 joints made by repeating its table.
#include <benchmark/benchmark.h>

#include "core/kinematics.h"
#include "core/tests/arms.h"

namespace {

using namespace halvorn::core;
constexpr double kTol = 1e-12;

KinematicTree dhArm(int n) {
  const std::vector<Joint> joints = arms::ur5eJoints(n);
  return KinematicTree(joints, arms::serialParents(joints.size()), kTol);
}

void ForwardKinematicsTip(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const KinematicTree arm = dhArm(n);
  // Both ends are included, so the spacing shrinks as the chain grows: 2.6 / 5 = 0.52 between
  // neighbours for 6 joints, 2.6 / 47, about 0.055, for 48.
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(n, -1.2, 1.4);
  for (auto _ : state) {
    // Passing the pointer makes the compiler assume the values behind it may have changed, so the
    // evaluation cannot be hoisted out of the loop.
    benchmark::DoNotOptimize(q.data());
    // The links form a serial chain, so the last index is the tip.
    Transform tip = arm.frame(arm.links() - 1, q, Transform::Identity());
    benchmark::DoNotOptimize(tip);
  }
}
BENCHMARK(ForwardKinematicsTip)->Arg(6)->Arg(12)->Arg(24)->Arg(48);

void ForwardKinematicsAllLinks(benchmark::State& state) {
  const KinematicTree arm = dhArm(6);
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(6, -1.2, 1.4);
  // Declared outside the loop so that one vector serves every iteration.
  std::vector<Transform> frames;
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.data());
    arm.frames(q, Transform::Identity(), frames);
    benchmark::DoNotOptimize(frames.data());
  }
}
BENCHMARK(ForwardKinematicsAllLinks);

}  // namespace
