// The Python-facing pose: two numpy arrays (position, rotation vector) that callers may read and
// write in place, with the algebra done by the core on Eigen types.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/export.h"
#include "core/pose.h"

namespace halvorn::pose {

namespace py = pybind11;

class Pose {
 public:
  Pose();
  Pose(py::handle position, py::handle orientation);

  const py::array_t<double>& position() const { return position_; }
  const py::array_t<double>& orientation() const { return orientation_; }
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
  struct Adopt {};
  Pose(Adopt, py::array_t<double> position, py::array_t<double> orientation)
      : position_(std::move(position)), orientation_(std::move(orientation)) {}

  py::array_t<double> position_;
  py::array_t<double> orientation_;
};

// What an overridable method handed back as a pose (a link's getWorldPose, a tool frame's
// getToolPose): TypeError "{method}() must return a Pose, not {class}" for anything else.
const Pose& returnedPose(py::handle value, const char* method);

// SMALL_ANGLE_TOL of the package constants, bound when the module loads.
double smallAngleTol();

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::pose
