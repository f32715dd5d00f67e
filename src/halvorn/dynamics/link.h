// Bodies, links and chains: what a chain's links look like, the tree of link frames, and the chain
// built from a chain message.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "common/pyobject.h"
#include "core/pose.h"
#include "pose/pose.h"
#include "property/property.h"

namespace halvorn::dynamics {

namespace py = pybind11;

// State in the instance __dict__: `_config`, `_visual_surfaces`, `_visual_obstacles`.
struct Body : property::WithConfig {};

class CompiledChain;

// State in the instance __dict__: `_name`, `_parent`, `_children` (a dict from id(link) to link:
// an ordered set by identity, whatever equality a subclass defines), `_body`, `_joint`,
// `_visual_coordinate`. In C++ only: the compiled form of the chain the link was built in, which
// its getWorldPose uses when it can, and the world pose last made, kept while pose::worldStamp()
// stands (only when every link and joint above is exactly ours: an override is asked each time).
struct Link {
  std::weak_ptr<CompiledChain> compiled;
  size_t compiled_index = 0;

  core::Transform world = core::Transform::Identity();
  uint64_t world_stamp = 0;  // of `world`; 0: none
  core::RigidTransform world_pose;
  uint64_t world_pose_stamp = 0;  // of `world_pose`, converted from `world` when first asked

  // For a link the walk reads alone (not compiled): the frame of its joint (exactly a _Joint),
  // kept while the versions of the joint's two poses and its position stand.
  core::Transform joint_frame = core::Transform::Identity();
  uint64_t joint_frame_base = 0, joint_frame_relative = 0;  // 0: none
  double joint_frame_position = 0;

  // What the walk over visuals reads of the link's __dict__ and of its body's, borrowed (each dict
  // holds what was read from it): used again while that dict is as stamped.
  struct WalkEntries {
    bind::DictStamp link_dict;
    PyObject* joint = nullptr;
    PyObject* coordinate = nullptr;
    PyObject* body = nullptr;
    PyObject* children = nullptr;
    bind::DictStamp body_dict;
    PyObject* surfaces = nullptr;
    PyObject* obstacles = nullptr;
  };
  WalkEntries walk;

  // Tells the compiled form, if any, that the link tree changed here.
  static void invalidate(py::handle link);
};

// State in the instance __dict__: `_mesh_file_path`, `_config`, `_base_link`, `_visual_group`,
// `_links`, `_joints`, `_materials`. In C++ only: the compiled form of the chain last built.
struct Chain : property::WithConfig {
  std::shared_ptr<CompiledChain> compiled;

  int visitHeld(visitproc visit, void* arg) const;

  // The number of positions (dofs()) of a chain built from the dynamics_pb2.Chain `config`, read
  // from the message alone: its joints by name, a later entry of a name in place of an earlier
  // one, as the build keeps them.
  static long long messageDofs(py::handle config);
};

// Catches a link tree edited by hand into a loop. Real trees are shallow, so nothing is recorded
// for the first steps of an upward walk; past them every link is, and meeting one again raises
// RuntimeError "Link tree holds a cycle".
class LoopGuard {
 public:
  void visit(py::handle link) { visitPath(link, 1); }
  // A stretch of `links` links entered at `link`, known to hold no loop itself.
  void visitPath(py::handle link, size_t links);
  // For downward walks, where a link may hang under two parents: whether it is met the first time.
  bool firstVisit(py::handle link);
  // Room for that many links, made at once (a downward walk records every link it meets).
  void reserve(size_t links) {
    seen_.reserve(links);
    kept_.reserve(links);
  }

 private:
  static constexpr size_t kUnrecordedSteps = 1000;
  bool record(py::handle link);

  size_t steps_ = 0;
  std::unordered_set<PyObject*> seen_;
  // Python code run during the walk may free a recorded link, and a new one could then reuse its
  // address: the recorded ones are kept alive until the walk ends.
  std::vector<py::object> kept_;
};

// Raises what chain.setPositions(positions) would refuse (ValueError for the count or for anything
// but one vector of numbers) and changes nothing. A chain whose class has a setPositions of its own
// is not asked: its refusals show when it is called.
void checkPositions(py::handle chain, py::handle positions);

// What setPositions does on a chain that is exactly a _Chain whose joints are all exactly _Joint,
// for n floats read already: the count checked (the chain's ValueError), then the joints written.
// False, with nothing changed and nothing called, for any other chain or joint table: the caller
// then asks the chain's own setPositions.
bool setExactChainPositions(py::handle chain, const double* values, size_t n);

// What setParent does once it has found no cycle: for callers that know there is none.
void hangUnder(py::handle parent, py::handle child);

// The pose of a link's joint, J(link), in C++ for exactly a _Link (and _Joint), else through
// link.getRelativePose().
core::RigidTransform relativePoseOf(py::handle link);
// J(top) @ ... @ J(link), walking the parents up as far as the nearest link whose world pose is
// kept from before, and keeping the world pose of every link on the way that is exactly ours.
// in_cpp, when given, tells whether the answer was made without calling Python (no override asked).
core::RigidTransform worldPoseOf(py::handle link, bool* in_cpp = nullptr);
core::Transform worldFrameOf(py::handle link, bool* in_cpp = nullptr);
// Every visual element of the tree below `link` (links of other chains hung under it too), in one
// depth-first pass; base_pose is the world pose of link's parent.
void updateVisualElements(py::handle link, const core::RigidTransform& base_pose);

void bindBody(py::module_& m);
void bindLink(py::module_& m);
void bindChain(py::module_& m);

}  // namespace halvorn::dynamics
