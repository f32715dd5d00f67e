// A chain's links compiled into the core's kinematic tree, so that world poses (and the tool
// poses, Jacobians and inverse kinematics built on them) cost no Python call per link.
#pragma once

#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/pyobject.h"
#include "core/kinematics.h"

namespace halvorn::dynamics {

namespace py = pybind11;

struct Link;
class Joint;

// Made when a chain is built, from its links and its joint table. Only links that are exactly
// _Link with exactly a _Joint are compiled; a link below one that is not becomes a top of the
// compiled form whose parent lies outside it, like the base link under the workspace origin.
//
// Python can change anything behind the form's back (setters, a pose's arrays written in place,
// __dict__ entries set by hand), so every use first compares the objects it relies on with what
// it compiled: a joint whose poses or axis changed is recompiled alone, a changed link tree or a
// replaced joint recompiles the whole form, and a relative pose that the joint's position does
// not explain (written by hand) leaves that link to the walk over the Python objects.
class CompiledChain : public std::enable_shared_from_this<CompiledChain> {
 public:
  // links: the chain's links, in any order; joints: its joint table (the `_joints` dict), whose
  // order is that of the positions vector. Records itself in every link it compiles.
  static std::shared_ptr<CompiledChain> compile(std::vector<py::object> links, py::handle joints);

  // The link tree changed: recompile before the next use.
  void invalidate() { stale_ = true; }

  // For code that evaluates many positions (robots, Jacobians, inverse kinematics):
  //
  // Brings every compiled link up to date with the objects, and the positions vector with the
  // chain's joint table `joints` as it is now. False when the form cannot stand for the chain now
  // (a link or joint of a Python class, a relative pose written by hand); the Python objects then
  // give the answers.
  bool refresh(py::handle joints);
  // Size of the positions vector: one entry per moving joint of the joint table.
  Eigen::Index dofs() const { return table_dofs_; }
  // The joints' current positions, in joint-table order (after refresh()).
  Eigen::VectorXd positions() const;
  // The compiled links, parents before children.
  size_t links() const { return nodes_.size(); }
  py::handle link(size_t index) const { return nodes_.at(index).link; }
  // The index of link here, or -1.
  long indexOf(py::handle link) const;
  // The frame of link `index` for positions q (joint-table order) in the frame of the link that
  // top(index) hangs under; links whose joint is not in the table keep their current position.
  // Makes no Python call and changes nothing (after refresh()). std::invalid_argument for a q of
  // another size.
  core::Transform frame(size_t index, const Eigen::Ref<const Eigen::VectorXd>& q) const;
  // The top of the compiled tree that link `index` hangs in.
  py::handle top(size_t index) const;

  // For code that compiles a path of its own through these links (the tool path), after refresh():
  //
  // The compiled parent of link `index`, -1 for a top.
  long parent(size_t index) const { return nodes_.at(index).parent; }
  // Link `index`'s joint as it stands: kind, axis and the numbers of both poses.
  core::Joint joint(size_t index) const;
  // The entry of the positions vector that moves link `index`, or -1 (a fixed joint, or one the
  // table does not hold).
  Eigen::Index entry(size_t index) const { return nodes_.at(index).table_index; }
  // Whether the joint table moves `joint`, wherever it is hung.
  bool drives(py::handle joint) const;

  // For getWorldPose: the frame of one link at the joints' current positions, in the frame of the
  // link that its top hangs under. The frames of all compiled links are made at most once per
  // pose::worldStamp() and only when this form's joints changed, and the links are checked against
  // the objects only after a change of shape (pose::shapeStamp()); between those only the joints'
  // positions are read.
  struct Current {
    const core::Transform* frame;  // valid until the next call on this form
    PyObject* top;                 // the top link: the walk goes on with its parent
    size_t links;                  // how many links `frame` composes
  };
  // Empty when `link` (whose C++ part is `part`) is not compiled here, or when it or a link above
  // it in this form cannot be evaluated here (of a Python class, a relative pose written by hand):
  // the walk over the objects then reads that link itself.
  std::optional<Current> currentFrame(py::handle link, const Link& part);

  // The Python objects held, for the garbage collector.
  int visit(visitproc visit, void* arg) const;

 private:
  struct Node {
    PyObject* link;   // held in links_
    PyObject* joint;  // the link's joint as compiled: compared with whatever the link holds now
    py::object held_joint;  // the same, held: the positions are read from it while the shape stands
    bind::DictStamp checked;  // the link's __dict__ when its joint and parent were last found right
    long parent;      // index here, -1 for a top
    core::Joint compiled;  // as compiled; of a moving joint's relative pose only the kept half counts
    Eigen::Index position_index;  // into q_, -1 for a fixed joint
    long table_index;             // into the positions vector, -1 when the table does not drive it
    long top;                     // index of the top this link hangs in
    size_t depth;                 // links from this one up to its top, both counted
    bool good;                    // it and every link above it here were found right (update())
    uint64_t seen_base = 0, seen_relative = 0;  // the joint's poses' versions when last found right
  };
  enum class Check { Ok, Structure, Unexplained };

  void recompile();
  void mapTable();
  Check check(size_t index);
  // Brings the compiled links and q_ up to date with the objects: every link checked after a
  // change of shape (or while some link could not be evaluated), else only the positions read.
  void update();
  void checkAll();
  bool recompileJoint(Node& node, size_t index, const Joint& joint);

  std::vector<py::object> links_;
  std::vector<py::object> table_;
  bind::DictStamp table_stamp_;  // the table dict as table_ was read from it
  std::vector<Node> nodes_;
  std::optional<core::KinematicTree> tree_;
  Eigen::VectorXd q_;  // the compiled links' positions, in the tree's order
  Eigen::Index table_dofs_ = 0;
  bool table_ok_ = false;  // every joint of the table is exactly a _Joint
  bool stale_ = true;
  bool all_ok_ = false;          // every link found right by the last checkAll()
  uint64_t checked_shape_ = 0;   // pose::shapeStamp() of that check
  uint64_t positions_stamp_ = 0;  // pose::worldStamp() when q_ was last read
  // Whether frames_ are those of the compiled joints at q_: a change elsewhere in the world (another
  // chain moving, an effector placed) leaves them standing.
  bool frames_ready_ = false;
  std::vector<core::Transform> frames_;  // every compiled link's frame, in its top's parent's frame
  void setPosition(Eigen::Index index, double q) {
    // Compared bit for bit: -0.0 makes frames of its own signs.
    if (std::memcmp(&q_[index], &q, sizeof q) != 0) frames_ready_ = false;
    q_[index] = q;
  }
};

}  // namespace halvorn::dynamics
