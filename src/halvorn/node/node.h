// An entity that belongs to a workspace: constructing it files it in the workspace's table of its
// kind and hangs its chain under the workspace origin link; delete() undoes both.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "common/construct_guard.h"
#include "common/export.h"
#include "entity/entity.h"
#include "property/property.h"

namespace halvorn::node {

namespace py = pybind11;

// State in the instance __dict__: the entity's, and `_workspace`.
struct Node : entity::Entity, property::WithState {
  // The constructor's body, for C++ subclasses: call it inside construct().
  static void init(py::handle self, py::handle workspace, py::handle name, py::handle mesh_file_path, py::handle file,
                   py::handle display_link_frames);

  // Runs the steps of a node's constructor. When one raises, the node leaves its workspace's table
  // (only if the entry under its name is this node) and the origin link again before the error
  // passes on, so its name stays free. Python subclasses get the same for their __init__.
  template <class Steps>
  static void construct(py::handle self, Steps&& steps) {
    bind::constructOrWithdraw(self, &withdraw, std::forward<Steps>(steps));
  }
  static void withdraw(py::handle self);

  // What delete() does before the entity's own steps: leave the workspace's table, unhook the
  // base link. A C++ kind with more steps of its own runs these first.
  static void deleteSteps(py::handle self);

  // The shared default of display_link_frames: one list, never changed in place.
  static py::object noLinkFrames();

  // A node looks things up in its workspace (a robot its effector) through the workspace's Python
  // object: workspace.<lookup>(name=name). A workspace class whose tables and lookups are this
  // library's own is added here (the workspace module adds its class); in an object of exactly such
  // a class the entry is read from its table (a dict in __dict__ named `table`) without the call.
  static void addExactWorkspaceClass(py::handle cls);
  static py::object lookUp(py::handle workspace, const char* table, const char* lookup, py::handle name);
};

// The owner of every node: built with `workspace`, withdrawn from it when a later step fails.
inline constexpr bind::Owner kWorkspaceOwner{"workspace", &Node::withdraw};

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::node
