// The Python classes of the draxen.api messages.
#pragma once

#include <pybind11/pybind11.h>

namespace halvorn::bind {

namespace py = pybind11;

// A message class of draxen.api, e.g. messageClass("math_pb2", "Pose3"); cached.
py::object messageClass(const char* module, const char* name);

}  // namespace halvorn::bind
