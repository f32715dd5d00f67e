// Objects placed in the cell: the item base (collision-check switches, task regions that follow it),
// custom items assembled from surfaces and obstacles, and the preset desk.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"
#include "node/node.h"

namespace halvorn::item {

namespace py = pybind11;

// State in the instance __dict__: the node's, `_task_region_names` (a set of names, looked up in
// the workspace at each use) and the three switch properties `_check_robot_base_collision`,
// `_check_contact_surface_collision`, `_check_other_item_collision`.
struct Item : node::Node {
  static void init(py::handle self, py::handle workspace, py::handle name, py::handle mesh_file_path, py::handle file,
                   py::handle display_link_frames, py::handle check_robot_base_collision,
                   py::handle check_contact_surface_collision, py::handle check_other_item_collision);
};

// State in the instance __dict__: the item's, `_surfaces`, `_obstacles` (also its child entities)
// and `_inertia`.
struct CustomItem : Item {};

struct Desk : Item {};

void bindItem(py::module_& m);
// Each returns its class.
py::object bindCustomItem(py::module_& m);
py::object bindDesk(py::module_& m);

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::item
