// The physically based surface record.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "common/export.h"

namespace halvorn::material {

namespace py = pybind11;

// Fields live in the instance __dict__ (see common/record.h).
struct Material {};

// A new Material configured from each material_pb2.Material of `messages`, stored in `table` under
// the message's name, in order (a later one replaces an earlier one of that name).
// `before_each(message)` runs before each is made.
void addMaterials(py::dict& table, py::handle messages, const std::function<void(py::handle)>& before_each = {});

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::material
