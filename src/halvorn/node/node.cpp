/*
 * Ties an entity's lifetime to a workspace. Construction stores the workspace on the instance,
 * registers the node there and then hangs its base link under the origin link; deletion takes the
 * node out of the table first and then out of the link tree. Construction runs under a guard that
 * calls withdraw on failure, which undoes the same steps but swallows its own errors. The steps
 * reach the workspace through its Python methods, while lookUp may read the tables of known
 * workspace classes directly.
 */
#include "node/node.h"

#include "common/construct_guard.h"
#include "common/errors.h"
#include "common/exact_classes.h"
#include "common/model_class.h"
#include "common/name_table.h"
#include "common/shown.h"

namespace halvorn::node {
namespace {

py::object workspaceOf(py::handle self) { return self.attr("_workspace"); }

bind::ExactClasses& exactWorkspaceClasses() {
  static auto* classes = new bind::ExactClasses();  // outlives finalisation
  return *classes;
}

py::object originLink(py::handle self) { return workspaceOf(self).attr("_getOriginLink")(); }

void unlinkParentFromOrigin(py::object self) {
  py::object base_link = self.attr("_chain").attr("_getBaseLink")();
  // A chain without links hangs nowhere: there is nothing to unhook.
  if (base_link.is_none()) return;
  // Concerns the origin link only; a base link hung under some other link is released by
  // deleteSteps.
  originLink(self).attr("removeChild")(py::arg("link") = base_link);
}

}  // namespace

void Node::deleteSteps(py::handle self) {
  // Goes first so that an error for a node no longer registered stops the deletion before a link
  // is touched.
  workspaceOf(self).attr("_removeNode")(py::arg("node") = self);
  bind::callMethod(self, "_unlinkParentFromOrigin");
  // A node hung under another link (a tool frame on its robot) leaves that link too, so the link
  // tree holds no deleted node.
  py::object base_link = bind::callMethod(self, "_getBaseLink");
  if (base_link.is_none()) return;
  py::object parent = base_link.attr("parent")();
  if (!parent.is_none()) parent.attr("removeChild")(py::arg("link") = base_link);
}

void Node::init(py::handle self, py::handle workspace, py::handle name, py::handle mesh_file_path, py::handle file,
                py::handle display_link_frames) {
  // An error in one of these steps runs withdraw and is then passed on.
  construct(self, [&] {
    entity::Entity::init(self, name, mesh_file_path, file, display_link_frames);
    // Set before registration because withdraw finds the workspace through this entry. If the
    // entity's own init fails on a new object, the entry is absent and withdraw has nothing to
    // undo; from here on both undo steps are tried.
    py::setattr(self, "_workspace", workspace);
    workspace.attr("_addNode")(py::arg("node") = self);
    // Needs `_workspace`, since the origin link is fetched through it.
    bind::callMethod(self, "_syncParentToOrigin");
  });
}

void Node::withdraw(py::handle self) {
  // Errors here would hide the constructor's own: each step is tried on its own.
  py::handle workspace = bind::dictItem(self, "_workspace");
  // Without a stored workspace the constructor failed before registration, so there is neither an
  // entry nor an origin link to leave.
  if (!workspace) return;
  bind::ignoringErrors(
      [&] { py::reinterpret_borrow<py::object>(workspace).attr("_removeNode")(py::arg("node") = self); });
  // Runs even when the removal above failed, so a node that did not get into the table is still
  // unhooked.
  bind::ignoringErrors([&] { bind::callMethod(self, "_unlinkParentFromOrigin"); });
}

// Add a class only if its lookups return what its table dicts hold; otherwise lookUp gives a
// different answer from the Python call.
void Node::addExactWorkspaceClass(py::handle cls) { exactWorkspaceClasses().add(cls); }

py::object Node::lookUp(py::handle workspace, const char* table, const char* lookup, py::handle name) {
  // A subclass may override the lookup method, so an object of a class that was not added takes
  // the Python call.
  if (exactWorkspaceClasses().has(workspace)) {
    // A missing table, one that is not a dict, or an absent name falls through to the call below,
    // so a miss raises the same error on both routes.
    py::handle entries = bind::dictItem(workspace, table);
    if (entries && PyDict_Check(entries.ptr()))
      if (py::object entry = bind::entryOf(py::reinterpret_borrow<py::dict>(entries), name)) return entry;
  }
  // The lookup's own error (NameError) for a name the table does not hold.
  return workspace.attr(lookup)(py::arg("name") = name);
}

py::object Node::noLinkFrames() {
  static auto* frames = new py::list();  // outlives finalisation
  return *frames;
}

void bindModule(py::module_& m) {
  // The base classes have to be registered with pybind11 before a class that names them as bases
  // is created.
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.entity");
  m.doc() = "Node: an entity registered in a workspace and hung under its origin link.";

  bind::ModelClass<Node, entity::Entity, property::WithState> cls(
      m, "Node",
      "An entity that belongs to a workspace: filed in the workspace's table of its kind and hung under the "
      "workspace origin link from construction until delete().");
  cls.init(
         [](py::object self, shown::Workspace workspace, shown::Str name, shown::Path mesh_file_path,
            shown::Optional<shown::Path> file, shown::List<shown::Str> display_link_frames) {
           Node::init(self, workspace, name, mesh_file_path, file, display_link_frames);
         },
         py::arg("workspace"), py::arg("name"), py::arg("mesh_file_path") = "./", py::arg("file") = py::none(),
         py::arg("display_link_frames") = Node::noLinkFrames(),
         "An entity (see Entity) that registers in workspace with workspace._addNode(node=self) and hangs its base "
         "link under the workspace origin link. A constructor that fails, here or in a subclass, leaves nothing "
         "registered or hung.")
      .def(
          "delete", [](py::object self) { entity::Entity::deleteTree(self, &Node::deleteSteps); },
          "Leave the workspace's table (KeyError when no longer there, and nothing else happens), unhook the base "
          "link from the link it hangs under, then delete as an entity: leave the parent entity, delete the "
          "children.")
      .def("_unlinkParentFromOrigin", &unlinkParentFromOrigin,
           "Take the base link out of the children of the workspace origin link, if it is among them.")
      .def(
          "_syncParentToOrigin",
          [](py::object self) { bind::callMethod(self, "_setParentLink", py::arg("link") = originLink(self)); },
          "Hang the base link under the workspace origin link.")
      .defStatic(
          "_CreateFromConfig",
          [](shown::Workspace, shown::Message, shown::Str) -> shown::Node { bind::raiseNotImplemented(); },
          py::arg("workspace"), py::arg("config"), py::arg("name"),
          "Build a node of this kind from its configuration message; each kind defines its own.");
  // These are the same steps that the `delete` method above passes to deleteTree; keep the two in
  // agreement.
  entity::Entity::registerDelete(cls.cls(), &Node::deleteSteps);
  // Extends the guard to Python subclasses: an error in their `__init__` after the base
  // constructor has finished still withdraws the node.
  bind::guardSubclassConstructors(cls.cls(), &Node::withdraw);
}

}  // namespace halvorn::node
