// Values (numpy arrays, poses) to and from the draxen.api messages, unit helpers, JPEG decoding.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/export.h"
#include "pose/pose.h"

namespace halvorn::conversions {

namespace py = pybind11;

py::array_t<double> pbToVectorX(py::handle msg);
py::object vectorxToPb(py::handle u);
py::array_t<double> pbToVector3(py::handle msg);
// The three numbers of a math_pb2.Vector3, for C++ callers.
Eigen::Vector3d readVector3(py::handle msg);
py::object vector3ToPb(py::handle u);
pose::Pose pbToPose3(py::handle msg);
py::object pose3ToPb(py::handle pose);
py::array_t<double> pbToSpatial3(py::handle msg);
py::object spatial3ToPb(py::handle u);
py::array_t<double> pbToColorRgb(py::handle msg);
py::object colorRgbToPb(py::handle u);

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::conversions
