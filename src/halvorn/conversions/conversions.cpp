/*
 * Turns draxen.api messages into numpy arrays or poses and back, and adds unit helpers and a JPEG
 * decoder. The composite converters are made from the three-number ones: a pose is a position and
 * an orientation, a spatial vector a linear and an angular half, a point cloud a run of points.
 * Writers check the number of entries where it is fixed, then build a new message. Fields are
 * reached by name through Python attributes, and bindModule exposes the converters with typed
 * signatures.
 */
#include "conversions/conversions.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "common/errors.h"
#include "common/messages.h"
#include "common/numpy.h"
#include "common/shown.h"
#include "core/jpeg.h"

namespace halvorn::conversions {
namespace {

using bind::messageClass;
using bind::numpy;
using bind::require;

// One factor serves both directions, divided by in in2m and multiplied by in m2in, so they undo
// each other up to rounding: 39.3701 inches give 1 metre and back.
constexpr double kInchesPerMetre = 39.3701;

py::array_t<double> threeFields(py::handle msg, const char* a, const char* b, const char* c) {
  const double v[3] = {msg.attr(a).cast<double>(), msg.attr(b).cast<double>(), msg.attr(c).cast<double>()};
  return bind::newArray(v, 3);
}

// The entries of an indexable sequence of exactly three numbers, as they are.
std::array<py::object, 3> threeEntries(py::handle u) {
  // Counted before indexing, so that a sequence of four is refused rather than cut to its first
  // three.
  require(bind::itemCount(u) == 3);
  return {u[py::int_(0)], u[py::int_(1)], u[py::int_(2)]};
}

// Here dtype takes part only in the length check: five bytes viewed as uint16 fail, four pass that
// step. The result is uint8 whatever dtype is.
py::object decodeJpegToMat(py::object u, py::object dtype) {
  // Views u as dtype, as callers of this function expect: a length that is no multiple of the
  // element size fails here.
  numpy().attr("frombuffer")(u, py::arg("dtype") = dtype);
  // The view stays held until the function returns, which keeps the pointer valid while the
  // decoder reads from it.
  py::buffer_info buffer = py::buffer(u).request();
  core::RgbImage image;
  try {
    // The buffer's size counts elements, so it is multiplied by the element size to get bytes: 10
    // elements of 2 bytes are 20.
    image = core::decodeJpegRgb(static_cast<const std::uint8_t*>(buffer.ptr),
                                static_cast<std::size_t>(buffer.size * buffer.itemsize));
  } catch (const std::invalid_argument& e) {
    bind::raiseValueError(e.what());
  }
  // The pixels move to the heap so that the array can use them without a copy. The capsule is the
  // array's base and deletes the vector once the last array or view on it is gone.
  auto* pixels = new std::vector<std::uint8_t>(std::move(image.pixels));
  py::capsule owner(pixels, [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  // Rows follow each other without padding: channel k of pixel (r, c) lies at (r * width + c) * 3
  // + k, so for width 4 the red of pixel (1, 2) is entry 18.
  return py::array_t<std::uint8_t>({image.height, image.width, 3}, pixels->data(), owner);
}

}  // namespace

// numpy's array copies the repeated field, so writing to the result does not change the message.
py::array_t<double> pbToVectorX(py::handle msg) { return numpy().attr("array")(msg.attr("q")); }

py::object vectorxToPb(py::handle u) {
  // The detour through an array accepts any array-like and gives extend plain Python numbers. A
  // nested input stays nested in tolist, and extend then refuses it.
  py::object values = numpy().attr("array")(u).attr("tolist")();
  py::object msg = messageClass("math_pb2", "VectorX")();
  msg.attr("q").attr("extend")(values);
  return msg;
}

py::array_t<double> pbToVector3(py::handle msg) { return threeFields(msg, "x", "y", "z"); }

Eigen::Vector3d readVector3(py::handle msg) {
  return Eigen::Vector3d(msg.attr("x").cast<double>(), msg.attr("y").cast<double>(), msg.attr("z").cast<double>());
}

py::object vector3ToPb(py::handle u) {
  auto e = threeEntries(u);
  return messageClass("math_pb2", "Vector3")(py::arg("x") = e[0], py::arg("y") = e[1], py::arg("z") = e[2]);
}

pose::Pose pbToPose3(py::handle msg) {
  return pose::Pose(pbToVector3(msg.attr("position")), pbToVector3(msg.attr("orientation")));
}

// Calls position() and orientation() as Python methods; each must give three entries, which
// vector3ToPb checks.
py::object pose3ToPb(py::handle pose) {
  py::object position = vector3ToPb(pose.attr("position")());
  py::object orientation = vector3ToPb(pose.attr("orientation")());
  return messageClass("math_pb2", "Pose3")(py::arg("position") = position, py::arg("orientation") = orientation);
}

// Linear fills entries 0 to 2 and angular 3 to 5, the order that spatial3ToPb cuts apart again.
py::array_t<double> pbToSpatial3(py::handle msg) {
  return numpy().attr("concatenate")(py::make_tuple(pbToVector3(msg.attr("linear")), pbToVector3(msg.attr("angular"))));
}

py::object spatial3ToPb(py::handle u) {
  // Slices clamp to the length, so without this check a seventh number would be dropped silently.
  require(bind::itemCount(u) == 6);
  py::object linear = vector3ToPb(u[py::slice(0, 3, 1)]);
  py::object angular = vector3ToPb(u[py::slice(3, 6, 1)]);
  return messageClass("math_pb2", "Spatial3")(py::arg("linear") = linear, py::arg("angular") = angular);
}

py::array_t<double> pbToColorRgb(py::handle msg) { return threeFields(msg, "red", "green", "blue"); }

py::object colorRgbToPb(py::handle u) {
  auto e = threeEntries(u);
  return messageClass("material_pb2", "ColorRgb")(py::arg("red") = e[0], py::arg("green") = e[1], py::arg("blue") = e[2]);
}

void bindModule(py::module_& m) {
  // Imported first so that the Pose type is registered before the signatures below name it and a
  // conversion returns one.
  py::module_::import("halvorn.pose");
  m.doc() = "Conversions between numpy arrays or poses and the draxen.api messages; unit helpers; JPEG decoding.";
  m.attr("_INCHES_PER_M") = kInchesPerMetre;

  m.def(
      "rad2deg", [](shown::ArrayLike u) -> shown::NdArray { return numpy().attr("rad2deg")(u); }, py::arg("u"),
      "Radians to degrees.");
  m.def(
      "deg2rad", [](shown::ArrayLike u) -> shown::NdArray { return numpy().attr("deg2rad")(u); }, py::arg("u"),
      "Degrees to radians.");
  // A plain list cannot be divided by a float, so the input becomes an array first.
  m.def(
      "in2m",
      [](shown::ArrayLike u) -> shown::NdArray { return numpy().attr("array")(u) / py::float_(kInchesPerMetre); },
      py::arg("u"), "Inches to metres (39.3701 inches per metre).");
  m.def(
      "m2in",
      [](shown::ArrayLike u) -> shown::NdArray { return numpy().attr("array")(u) * py::float_(kInchesPerMetre); },
      py::arg("u"), "Metres to inches (39.3701 inches per metre).");
  m.def("_pbToVectorX", shown::as<py::array_t<double>(shown::math_pb2::VectorX)>(&pbToVectorX), py::arg("u"),
        "math_pb2.VectorX to a new 1-D array.");
  m.def("_vectorxToPb", shown::as<shown::math_pb2::VectorX(shown::ArrayLike)>(&vectorxToPb), py::arg("u"),
        "A 1-D array-like to a new math_pb2.VectorX.");
  m.def("_pbToVector3", shown::as<py::array_t<double>(shown::math_pb2::Vector3)>(&pbToVector3), py::arg("u"),
        "math_pb2.Vector3 to a new 3-array.");
  m.def("_vector3ToPb", shown::as<shown::math_pb2::Vector3(shown::ArrayLike)>(&vector3ToPb), py::arg("u"),
        "Exactly 3 numbers to a new math_pb2.Vector3.");
  m.def("_pbToPose3", shown::as<pose::Pose(shown::math_pb2::Pose3)>(&pbToPose3), py::arg("u"),
        "math_pb2.Pose3 to a new Pose.");
  m.def("_pose3ToPb", shown::as<shown::math_pb2::Pose3(shown::Pose)>(&pose3ToPb), py::arg("u"),
        "A Pose to a new math_pb2.Pose3 (orientation as rotation vector).");
  m.def("_pbToSpatial3", shown::as<py::array_t<double>(shown::math_pb2::Spatial3)>(&pbToSpatial3), py::arg("u"),
        "math_pb2.Spatial3 to a new 6-array [linear, angular].");
  m.def("_spatial3ToPb", shown::as<shown::math_pb2::Spatial3(shown::ArrayLike)>(&spatial3ToPb), py::arg("u"),
        "Exactly 6 numbers to a new math_pb2.Spatial3.");
  m.def("_pbToColorRgb", shown::as<py::array_t<double>(shown::material_pb2::ColorRgb)>(&pbToColorRgb), py::arg("u"),
        "material_pb2.ColorRgb to a new 3-array.");
  m.def("_colorRgbToPb", shown::as<shown::material_pb2::ColorRgb(shown::ArrayLike)>(&colorRgbToPb), py::arg("u"),
        "Exactly 3 numbers to a new material_pb2.ColorRgb.");
  // The default carries its own text, so the signature shows numpy.uint8 instead of the repr of
  // the class.
  m.def("_decodeJpegToMat", shown::as<shown::NdArray(shown::Bytes, shown::Type)>(&decodeJpegToMat), py::arg("u"),
        py::arg_v("dtype", numpy().attr("uint8"), "numpy.uint8"),
        "Decode a JPEG stream (bytes) to a new (height, width, 3) uint8 RGB array. ValueError for data that is "
        "not a complete JPEG stream or declares over 2**28 pixels.");
  m.def(
      "_pbToPointcloud",
      [](shown::image_pb2::PointCloud32 u) -> shown::List<shown::NdArray> {
        py::list points;
        for (py::handle p : u.attr("points")) points.append(pbToVector3(p));
        return points;
      },
      py::arg("u"), "image_pb2.PointCloud32 to a new list of 3-arrays, in message order.");
}

}  // namespace halvorn::conversions
