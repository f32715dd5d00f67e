// Core pose algebra. Run: build/cmake/halvorn_bench --benchmark_filter=Pose
#include <benchmark/benchmark.h>

#include "core/pose.h"

namespace {

using halvorn::core::RigidTransform;
using halvorn::core::Vector3;
constexpr double kTol = 1e-12;

const RigidTransform kA{Vector3(0.1, -0.2, 0.3), Vector3(0.4, -0.7, 1.1)};
const RigidTransform kB{Vector3(-0.5, 0.25, 0.8), Vector3(-1.3, 0.2, 0.6)};

// The operation is a template parameter rather than a function pointer or std::function, so the
// compiler can inline the lambda and the timing carries no indirect call.
template <typename Op>
void timeTransformOp(benchmark::State& state, Op op) {
  // A mutable local copy: DoNotOptimize makes the compiler treat it as changed on each pass, where
  // the constant kA could be folded into a precomputed result.
  RigidTransform a = kA;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    RigidTransform c = op(a);
    benchmark::DoNotOptimize(c);
  }
}

void PoseCompose(benchmark::State& s) { timeTransformOp(s, [](const RigidTransform& a) { return a.compose(kB, kTol); }); }
void PoseDifference(benchmark::State& s) {
  timeTransformOp(s, [](const RigidTransform& a) { return a.difference(kB, kTol); });
}
void PoseInverse(benchmark::State& s) { timeTransformOp(s, [](const RigidTransform& a) { return a.inverse(kTol); }); }
BENCHMARK(PoseCompose);

// Rotations of more than 2 rad, past the quaternion's polynomials: its sine and cosine are computed.
void PoseComposeWideAngles(benchmark::State& s) {
  // The rotation vectors' lengths are the angles: about 2.50 rad here and 2.76 rad for a, against
  // 1.36 for kA and 1.45 for kB. The positions stay those of kA and kB, so only the rotations
  // differ from PoseCompose.
  const RigidTransform wide_b{kB.position, Vector3(-2.1, 0.4, 1.3)};
  RigidTransform a{kA.position, Vector3(1.2, -1.9, 1.6)};
  for (auto _ : s) {
    benchmark::DoNotOptimize(a);
    RigidTransform c = a.compose(wide_b, kTol);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(PoseComposeWideAngles);
BENCHMARK(PoseDifference);
BENCHMARK(PoseInverse);

void PoseRotationMatrix(benchmark::State& state) {
  Vector3 v = kA.rotation_vector;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    auto r = halvorn::core::rotationMatrix(v, kTol);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(PoseRotationMatrix);

void PoseMatrixToRotationVector(benchmark::State& state) {
  // Built once before the loop, so only the conversion back to a rotation vector is timed.
  auto r = halvorn::core::rotationMatrix(kA.rotation_vector, kTol);
  for (auto _ : state) {
    benchmark::DoNotOptimize(r);
    Vector3 v = halvorn::core::rotationVector(r);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(PoseMatrixToRotationVector);

// The matrix form kinematics composes in.
void TransformCompose(benchmark::State& state) {
  // Both conversions from rotation vectors happen before the loop, so the timing covers the
  // product alone, while PoseCompose starts from rotation vectors and returns one on each pass.
  halvorn::core::Transform a = halvorn::core::toTransform(kA, kTol);
  const halvorn::core::Transform b = halvorn::core::toTransform(kB, kTol);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    halvorn::core::Transform c = a * b;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(TransformCompose);

}  // namespace
