// Fiducial markers of the cell: the fiducial node, which owns the configuration of every kind, and
// the visual marker tag.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"
#include "node/node.h"

namespace halvorn::fiducial {

namespace py = pybind11;

// State in the instance __dict__: the node's.
struct Fiducial : node::Node {
  // `file` is relative to the resource folder; the body runs inside the node's guarded construction.
  static void init(py::handle self, py::handle workspace, py::handle name, py::handle file);
};

// State: the fiducial's, and `_tag_id`, `_marker_length_m`.
struct VisualMarker : Fiducial {};

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::fiducial
