// Inverse kinematics in the core: one Jacobian of the UR5e's tool (one pass over the links against
// 2n evaluations of the whole chain) and one of its pose vector, the damped step with and without the decomposition, and
// whole solves of the UR5e and the Panda from 0.1 rad off random targets.
#include <benchmark/benchmark.h>

#include <random>

#include "core/ik.h"
#include "core/tests/arms.h"

namespace {

using namespace halvorn::core;
constexpr double kTol = 1e-12;
constexpr double kDu = 0.001;

// The arm, then a tool frame's two fixed joints, as a robot's tool path holds them.
ToolPath armPath(std::vector<Joint> joints, Eigen::Index dofs) {
  Joint tool;
  tool.base = {Vector3(0.0, 0.0, 0.15), Vector3(0.0, 0.0, 0.3)};
  joints.push_back(Joint());
  joints.push_back(tool);
  std::vector<Eigen::Index> drives(joints.size(), -1);
  for (Eigen::Index i = 0; i < dofs; ++i) drives[static_cast<size_t>(i)] = i;
  return ToolPath(joints, drives, dofs, Transform::Identity(), kTol);
}

ToolPath ur5e() { return armPath(arms::ur5eJoints(), 6); }
ToolPath panda() { return armPath(arms::pandaJoints(), 7); }

void Ur5eJacobian(benchmark::State& state) {
  ToolPath path = ur5e();
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(6, -1.2, 1.4);
  Jacobian j;
  Transform tool;
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.data());
    path.jacobian(q, kDu, tool, j);
    benchmark::DoNotOptimize(j.data());
  }
}
BENCHMARK(Ur5eJacobian);

// The robot's Jacobian of the tool pose's 6-vector, from the same one pass.
void Ur5ePoseJacobian(benchmark::State& state) {
  ToolPath path = ur5e();
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(6, -1.2, 1.4);
  Jacobian j;
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.data());
    path.poseJacobian(q, kDu, j);
    benchmark::DoNotOptimize(j.data());
  }
}
BENCHMARK(Ur5ePoseJacobian);

// The same columns from 2n evaluations of the whole chain, for comparison.
void Ur5eJacobianWholeChainTwiceAJoint(benchmark::State& state) {
  ToolPath path = ur5e();
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(6, -1.2, 1.4);
  Jacobian j(6, 6);
  for (auto _ : state) {
    for (Eigen::Index i = 0; i < 6; ++i) {
      Eigen::VectorXd plus = q, minus = q;
      plus[i] += kDu;
      minus[i] -= kDu;
      const Transform a = path.tool(plus), b = path.tool(minus);
      j.col(i).head<3>() = (a.translation() - b.translation()) / 2.0 / kDu;
      j.col(i).tail<3>() = rotationVector(Quaternion(Matrix3(a.linear() * b.linear().transpose()))) / 2.0 / kDu;
    }
    benchmark::DoNotOptimize(j.data());
  }
}
BENCHMARK(Ur5eJacobianWholeChainTwiceAJoint);

void DampedStepOf(benchmark::State& state, ToolPath path, bool decompose) {
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(path.dofs(), -1.2, 1.4);
  Jacobian j;
  Transform tool;
  path.jacobian(q, kDu, tool, j);
  const Vector6 e = Vector6::Constant(0.01);
  Eigen::VectorXd update(path.dofs());
  const StepSettings settings;
  for (auto _ : state) {
    benchmark::DoNotOptimize(j.data());
    benchmark::DoNotOptimize(dampedStep(j, e, settings, update, decompose));
    benchmark::DoNotOptimize(update.data());
  }
}
BENCHMARK_CAPTURE(DampedStepOf, Ur5eUndecomposed, ur5e(), false);
BENCHMARK_CAPTURE(DampedStepOf, Ur5eDecomposed, ur5e(), true);
BENCHMARK_CAPTURE(DampedStepOf, PandaUndecomposed, panda(), false);
BENCHMARK_CAPTURE(DampedStepOf, PandaDecomposed, panda(), true);

// Random reachable targets, started 0.1 rad off in every joint; counters give the iterations and
// the share solved to tol.
void SolveOf(benchmark::State& state, ToolPath path) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  constexpr int kTargets = 64;
  std::vector<Transform> targets;
  std::vector<Eigen::VectorXd> starts;
  for (int t = 0; t < kTargets; ++t) {
    Eigen::VectorXd goal(path.dofs());
    for (Eigen::Index i = 0; i < goal.size(); ++i) goal[i] = u(rng);
    targets.push_back(path.tool(goal));
    starts.push_back(goal.array() + 0.1);
  }
  const SolverSettings settings;
  long solves = 0, iterations = 0, solved = 0;
  for (auto _ : state) {
    const size_t t = static_cast<size_t>(solves++ % kTargets);
    Eigen::VectorXd q = starts[t];
    const SolveReport report = solve(path, targets[t], q, settings);
    iterations += report.iteration + 1;
    solved += report.max_error <= settings.tol;
    benchmark::DoNotOptimize(q.data());
  }
  state.counters["iterations"] = static_cast<double>(iterations) / static_cast<double>(solves);
  state.counters["solved"] = static_cast<double>(solved) / static_cast<double>(solves);
}
BENCHMARK_CAPTURE(SolveOf, Ur5e, ur5e());
BENCHMARK_CAPTURE(SolveOf, Panda, panda());

}  // namespace

namespace {
void PoseErrorOf(benchmark::State& state) {
  using namespace halvorn::core;
  const Transform a = toTransform({Vector3(0.1, 0.2, 0.3), Vector3(0.3, 2.9, 0.1)}, 1e-12);
  Transform b = toTransform({Vector3(0.3, 0.2, 0.1), Vector3(0.1, 2.8, 0.2)}, 1e-12);
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.data());
    Vector6 e = clampError(poseError(a, b), 0.25);
    benchmark::DoNotOptimize(e.data());
  }
}
BENCHMARK(PoseErrorOf);
}  // namespace

namespace {
// What a solve compiles once: the UR5e's links and the tool frame's, as the objects give them.
void ToolPathOfUr5e(benchmark::State& state) {
  using namespace halvorn::core;
  std::vector<Joint> joints = arms::ur5eJoints();
  joints.insert(joints.begin(), 2, Joint());
  joints.push_back(Joint());
  Joint tool;
  tool.base = {Vector3(0.0, 0.0, 0.15), Vector3(0.0, 0.0, 0.3)};
  joints.push_back(tool);
  std::vector<Eigen::Index> drives(joints.size(), -1);
  for (Eigen::Index i = 0; i < 6; ++i) drives[static_cast<size_t>(i) + 2] = i;
  for (auto _ : state) {
    ToolPath path(joints, drives, 6, Transform::Identity(), 1e-12);
    benchmark::DoNotOptimize(&path);
  }
}
BENCHMARK(ToolPathOfUr5e);
}  // namespace
