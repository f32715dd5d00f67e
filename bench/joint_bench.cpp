// Link frames of a six-joint arm. Run: build/cmake/halvorn_bench --benchmark_filter=Joint
#include <benchmark/benchmark.h>

#include "core/joint.h"

namespace {

using namespace halvorn::core;
constexpr double kTol = 1e-12;

void JointLinkFramesSixAxis(benchmark::State& state) {
  std::vector<Joint> joints(6);
  // Each entry is the index of the joint's parent and -1 hangs joint 0 on the root, so the six
  // form one serial chain.
  std::vector<int> parents{-1, 0, 1, 2, 3, 4};
  for (size_t i = 0; i < joints.size(); ++i) {
    joints[i].type = JointType::Rotary;
    // Even joints turn about Z and odd ones about Y, so neighbouring axes are never parallel in
    // their joint's frame.
    joints[i].axis = i % 2 ? Vector3::UnitY() : Vector3::UnitZ();
    joints[i].base.position = Vector3(0.1, 0.0, 0.2);
    // The positions run 0, 0.3, 0.6 up to 1.5; they are stored in the joints, so linkFrames takes
    // no position vector.
    joints[i].setPosition(0.3 * static_cast<double>(i));
  }
  const Transform root = Transform::Identity();
  for (auto _ : state) {
    auto frames = linkFrames(joints, parents, root, kTol);
    benchmark::DoNotOptimize(frames);
  }
}
BENCHMARK(JointLinkFramesSixAxis);

}  // namespace
