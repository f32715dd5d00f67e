// The base of everything placed in a cell: a name, a kinematic chain, a base pose, child entities
// hung under its links, and the switches that show or hide the chain's visual elements.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"
#include "property/property.h"

namespace halvorn::entity {

namespace py = pybind11;

// State in the instance __dict__: `_name`, `_property_registry`, `_parent`, `_children`, `_chain`,
// `_display_link_frames`, `_base_pose`.
struct Entity : property::WithProperties, property::WithConfig {
  // The constructor's body, for C++ subclasses (they call it, never Entity.__init__).
  static void init(py::handle self, py::handle name, py::handle mesh_file_path, py::handle file,
                   py::handle display_link_frames);

  // The chain's base link; RuntimeError "'{name}' does not have a base link" when it has none.
  static py::object requireBaseLink(py::handle self);

  // What Entity.setBasePose does: the base link is checked first, then both copies of the base
  // pose become `pose` (a Pose).
  static void setBasePose(py::handle self, py::handle pose);
  // The same for an object of a class of ours that overrides none of the entity's steps: the
  // chain, its base link and that link's joint are read without Python calls when they are exactly
  // ours (a carrier places what it carries on every move).
  static void setOwnBasePose(py::handle self, py::handle pose);

  // A delete() that a C++ class defines on top of the entity's: its own steps, run before the
  // entity's (leave the parent's child list, delete the children). Registering the bound function
  // lets a deletion walk a tree of such objects without one nested Python call per level; objects
  // whose delete() is anything else are asked through Python.
  using DeleteStep = void (*)(py::handle self);
  static void registerDelete(py::handle cls, DeleteStep own_steps);
  // own_steps(self), then the entity's steps for self, then the deletion of every child.
  static void deleteTree(py::handle self, DeleteStep own_steps);
};

// The entity's default chain: one body named "{name}-base" and no joint.
py::object oneLinkChain(py::handle name);

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::entity
