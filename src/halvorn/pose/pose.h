// The Python-facing pose: two numpy arrays (position, rotation vector) that callers may read and
// write in place, with the algebra done by the core on Eigen types.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "common/export.h"
#include "core/pose.h"

namespace halvorn::pose {

namespace py = pybind11;

// Three numbers that Python sees as a numpy array: the array is made when Python first asks for
// it and is then the storage (writes into it move the pose). Until then they are plain numbers, so
// a pose the algebra makes and only more algebra reads never costs two arrays.
class StoredVector3 {
 public:
  explicit StoredVector3(const Eigen::Vector3d& value) : value_(value) {}
  // The same array every time until the next set().
  const py::array_t<double>& array() const;
  // The array's numbers once it exists (AssertionError if it was reinterpreted in place).
  Eigen::Vector3d value() const;
  // Forgets the array: the next array() is a new one.
  void set(const Eigen::Vector3d& value);
  bool handedOut() const { return static_cast<bool>(array_); }
  // Whether no array is handed out and the numbers held are value's, bit for bit.
  bool holdsExactly(const Eigen::Vector3d& value) const;
  // For a handed-out array: whether its numbers still are the ones last seen (they become the ones
  // seen now; an array reinterpreted in place never is), and whether anyone but this store can
  // still write into it. An array nobody else holds is dropped: its numbers stay.
  struct Settled {
    bool changed;
    bool held;
  };
  Settled settle();

 private:
  Eigen::Vector3d value_;
  // Null until asked for.
  mutable py::array_t<double> array_ = py::reinterpret_steal<py::array_t<double>>(py::handle());
};

// World poses are kept from one read to the next (dynamics/link.h) while two counters stand:
// every change that can move a world pose advances worldStamp(), and every such change but a
// joint moving to a new position also advances shapeStamp(). A pose that a joint holds (watch())
// advances both when it is written, and while Python holds one of its arrays, each read of a world
// pose first compares the arrays' numbers (checkHandedOutArrays()): nothing is told of a write
// into them.
extern uint64_t g_world_stamp;
extern uint64_t g_shape_stamp;
inline uint64_t worldStamp() { return g_world_stamp; }
inline uint64_t shapeStamp() { return g_shape_stamp; }
// Something a world pose is made of changed (a pose, a joint, a link's parent or joint).
inline void shapeChanged() {
  ++g_world_stamp;
  ++g_shape_stamp;
}
// A joint moved to a new position, through its own relative pose.
inline void jointMoved() { ++g_world_stamp; }
// Compares the handed-out arrays of watched poses with their numbers last seen.
void checkHandedOutArrays();

class Pose {
 public:
  Pose();
  Pose(py::handle position, py::handle orientation);
  // A copy is not watched, and writing a whole pose counts as a write.
  Pose(const Pose& other) : position_(other.position_), orientation_(other.orientation_) {}
  Pose(Pose&& other) noexcept : position_(std::move(other.position_)), orientation_(std::move(other.orientation_)) {}
  Pose& operator=(const Pose& other);
  Pose& operator=(Pose&& other) noexcept;
  ~Pose();

  const py::array_t<double>& position() const {
    if (watched_ && !position_.handedOut()) listHandedOut();
    return position_.array();
  }
  const py::array_t<double>& orientation() const {
    if (watched_ && !orientation_.handedOut()) listHandedOut();
    return orientation_.array();
  }
  void setPosition(py::handle xyz);
  void setOrientation(py::handle xyz);
  void setRotation(py::handle mat);
  // The setters' C++ forms: each stores a new array, as the setters do.
  void setPositionVector(const Eigen::Vector3d& xyz);
  void setOrientationVector(const Eigen::Vector3d& xyz);
  // The same for a joint moving to a position: counted as a move, not a change of shape. A move to
  // the very numbers held, with no array handed out, moves no world pose and is not counted.
  void movePositionVector(const Eigen::Vector3d& xyz);
  void moveOrientationVector(const Eigen::Vector3d& xyz);
  // A joint holds this pose: from now on its writes, and writes into its arrays, are counted.
  void watch();
  py::array_t<double> rotation() const;
  py::array_t<double> toVector() const;
  void fromVector(py::handle u);

  // Reads the stored arrays (also after a caller wrote into them).
  core::RigidTransform transform() const;
  // Names the numbers this pose holds: never the same for two poses or for two states of one,
  // except that a joint's move (move*Vector) keeps it. A write into a handed-out array of a
  // watched pose changes it once checkHandedOutArrays() has seen the write.
  uint64_t version() const { return version_; }
  // Whether Python holds (or may hold) one of its arrays, whose numbers it may write at any time.
  bool arraysHandedOut() const { return position_.handedOut() || orientation_.handedOut(); }
  void setTransform(const core::RigidTransform& t);
  static Pose fromTransform(const core::RigidTransform& t);

 private:
  Pose(const Eigen::Vector3d& position, const Eigen::Vector3d& orientation)
      : position_(position), orientation_(orientation) {}

  void written() const {
    version_ = nextVersion();
    if (watched_) shapeChanged();
  }
  static uint64_t nextVersion() {
    static uint64_t last = 0;
    return ++last;
  }
  void listHandedOut() const;
  friend void checkHandedOutArrays();
  friend class PoseSite;

  StoredVector3 position_;
  StoredVector3 orientation_;
  bool watched_ = false;
  mutable bool listed_ = false;  // in the list that checkHandedOutArrays() walks
  mutable uint64_t version_ = nextVersion();
};

// A new Python Pose holding `pose` (a new reference): the caster's work without its type lookup,
// for fast paths that return poses.
PyObject* newPoseObject(Pose&& pose);

// Where a hot path hands out a new Pose on every call (a tool pose, an effector's base pose): a
// Pose it made before and that nothing else holds any more (no reference, no weak reference) is
// given out again with the new numbers, since no one can tell it from a new one; otherwise a new
// one is made and kept here. Saves the caster's allocation and instance registration per call.
class PoseSite {
 public:
  PyObject* make(Pose&& pose);  // a new reference

 private:
  static constexpr size_t kKept = 4;
  PyObject* kept_[kKept] = {};  // held for good: a site lives as long as the interpreter
  size_t next_ = 0;
};

// What an overridable method handed back as a pose (a link's getWorldPose, a tool frame's
// getToolPose): TypeError "{method}() must return a Pose, not {class}" for anything else.
const Pose& returnedPose(py::handle value, const char* method);

// SMALL_ANGLE_TOL of the package constants, bound when the module loads.
double smallAngleTol();

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::pose
