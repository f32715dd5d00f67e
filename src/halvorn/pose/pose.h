// The Python-facing pose: two numpy arrays (position, rotation vector) that callers may read and
// write in place, with the algebra done by the core on Eigen types.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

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

 private:
  Eigen::Vector3d value_;
  // Null until asked for.
  mutable py::array_t<double> array_ = py::reinterpret_steal<py::array_t<double>>(py::handle());
};

class Pose {
 public:
  Pose();
  Pose(py::handle position, py::handle orientation);

  const py::array_t<double>& position() const { return position_.array(); }
  const py::array_t<double>& orientation() const { return orientation_.array(); }
  void setPosition(py::handle xyz);
  void setOrientation(py::handle xyz);
  void setRotation(py::handle mat);
  // The setters' C++ forms: each stores a new array, as the setters do.
  void setPositionVector(const Eigen::Vector3d& xyz);
  void setOrientationVector(const Eigen::Vector3d& xyz);
  py::array_t<double> rotation() const;
  py::array_t<double> toVector() const;
  void fromVector(py::handle u);

  // Reads the stored arrays (also after a caller wrote into them).
  core::RigidTransform transform() const;
  void setTransform(const core::RigidTransform& t);
  static Pose fromTransform(const core::RigidTransform& t);

 private:
  Pose(const Eigen::Vector3d& position, const Eigen::Vector3d& orientation)
      : position_(position), orientation_(orientation) {}

  StoredVector3 position_;
  StoredVector3 orientation_;
};

// A new Python Pose holding `pose` (a new reference): the caster's work without its type lookup,
// for fast paths that return poses.
PyObject* newPoseObject(Pose&& pose);

// What an overridable method handed back as a pose (a link's getWorldPose, a tool frame's
// getToolPose): TypeError "{method}() must return a Pose, not {class}" for anything else.
const Pose& returnedPose(py::handle value, const char* method);

// SMALL_ANGLE_TOL of the package constants, bound when the module loads.
double smallAngleTol();

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::pose
