// Cameras of the cell: the image geometry of a camera (CameraIntrinsics), the camera node that
// carries it, and the preset depth cameras with the camera configuration message.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"
#include "node/node.h"
#include "property/property.h"

namespace halvorn::camera {

namespace py = pybind11;

// State in the instance __dict__: the name, the registry and the seven settings (`_width`, ...).
struct CameraIntrinsics : property::WithProperties, property::WithConfig {
  // The constructor's body: every argument is converted before anything is stored.
  static void init(py::handle self, py::handle name, py::handle width, py::handle height, py::handle focal_length_x,
                   py::handle focal_length_y, py::handle optical_center_x, py::handle optical_center_y,
                   py::handle distortion_coefs);
};

// State in the instance __dict__: the node's, and `_intrinsics` (the "Camera Intrinsics" setting).
struct Camera : node::Node {
  // `file` is relative to the resource folder; the body runs inside the node's guarded construction.
  static void init(py::handle self, py::handle workspace, py::handle name, py::handle file, py::handle intrinsics);
};

// The preset depth cameras. State: the camera's, and `_serial_number`, `_frame_rate_fps`,
// `_min_depth_m`, `_max_depth_m`.
struct RealsenseD435i : Camera {};
struct RealsenseD405 : Camera {};

void bindIntrinsics(py::module_& m);
HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::camera
