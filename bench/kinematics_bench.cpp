// Forward kinematics of arms built from standard Denavit-Hartenberg parameters: the UR5e, and
// chains of 6 to 48 joints made by repeating its table.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/kinematics.h"

namespace {

using namespace halvorn::core;
constexpr double kTol = 1e-12;
constexpr double kPi = 3.14159265358979323846;

// Standard DH (d, a, alpha) of the UR5e; theta is the joint position.
constexpr double kUr5e[6][3] = {{0.1625, 0, kPi / 2}, {0, -0.425, 0},      {0, -0.3922, 0},
                                {0.1333, 0, kPi / 2}, {0.0997, 0, -kPi / 2}, {0.0996, 0, 0}};

// Link i's frame is the previous one times Rz(q) Tz(d) Tx(a) Rx(alpha): the rotary joint sits
// first, so the constant part Tz(d) Tx(a) Rx(alpha) goes into the next joint's base.
KinematicTree dhArm(int n) {
  std::vector<Joint> joints;
  std::vector<int> parents;
  RigidTransform previous_tail;  // identity for the first joint
  for (int i = 0; i < n; ++i) {
    const double* dh = kUr5e[i % 6];
    Joint j;
    j.type = JointType::Rotary;
    j.axis = Vector3::UnitZ();
    j.base = previous_tail;
    joints.push_back(j);
    parents.push_back(i - 1);
    Transform tail = Transform::Identity();
    tail.translate(Vector3(dh[1], 0, dh[0]));  // Tz(d) Tx(a) commute
    tail.rotate(Eigen::AngleAxisd(dh[2], Vector3::UnitX()));
    previous_tail = fromTransform(tail);
  }
  Joint tip;  // the flange, fixed after the last joint
  tip.base = previous_tail;
  joints.push_back(tip);
  parents.push_back(n - 1);
  return KinematicTree(joints, parents, kTol);
}

void ForwardKinematicsTip(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const KinematicTree arm = dhArm(n);
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(n, -1.2, 1.4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.data());
    Transform tip = arm.frame(arm.links() - 1, q, Transform::Identity());
    benchmark::DoNotOptimize(tip);
  }
}
BENCHMARK(ForwardKinematicsTip)->Arg(6)->Arg(12)->Arg(24)->Arg(48);

void ForwardKinematicsAllLinks(benchmark::State& state) {
  const KinematicTree arm = dhArm(6);
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(6, -1.2, 1.4);
  std::vector<Transform> frames;
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.data());
    arm.frames(q, Transform::Identity(), frames);
    benchmark::DoNotOptimize(frames.data());
  }
}
BENCHMARK(ForwardKinematicsAllLinks);

}  // namespace
