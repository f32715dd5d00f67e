#include "workspace/workspace.h"

#include <array>
#include <string>

#include "common/errors.h"
#include "common/model_class.h"
#include "node/node.h"

namespace halvorn::workspace {
namespace {

// The class of each kind, filled when the module loads.
std::array<py::object, kKindCount>& kindClasses() {
  static auto* classes = new std::array<py::object, kKindCount>();  // outlives finalisation
  return *classes;
}

bool isOfKind(py::handle obj, size_t kind) { return py::isinstance(obj, kindClasses()[kind]); }

// The first kind of which obj is an instance; kKindCount for none.
size_t kindOf(py::handle obj) {
  for (size_t kind = 0; kind < kKindCount; ++kind)
    if (isOfKind(obj, kind)) return kind;
  return kKindCount;
}

void reset(py::object self) {
  self.attr("_origin_link") =
      py::module_::import("halvorn.dynamics").attr("_Link")(py::arg("name") = "Workspace origin link");
  for (const Kind& kind : kKinds) kind.table.reset(self);
}

void add(py::object self, size_t kind, py::object node) {
  bind::require(isOfKind(node, kind));
  kKinds[kind].table.add(self, node);
}

void addNode(py::object self, py::object node) {
  const size_t kind = kindOf(node);
  if (kind == kKindCount)
    bind::raiseTypeError(std::string(py::str(py::type::of(node))) + " cannot be added to workspace");
  py::dict arguments;
  arguments[kKinds[kind].argument] = node;
  self.attr(kKinds[kind].add)(**arguments);
}

// Removes the entry only when it is this very node: a namesake that registered later stays.
void removeNode(py::object self, py::object node) {
  const size_t kind = kindOf(node);
  if (kind != kKindCount) kKinds[kind].table.remove(self, node);
}

std::string text(py::object self) {
  std::string out;
  for (const Kind& kind : kKinds) out += kind.header + bind::entriesText(kind.table.of(self), 2);
  return out;
}

}  // namespace

const py::object& kindClass(size_t kind) { return kindClasses()[kind]; }

void bindModule(py::module_& m) {
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.dynamics");
  py::module_::import("halvorn.node");
  py::module_::import("halvorn.utils");
  py::module_::import("halvorn.pose");
  py::module_::import("halvorn.material");
  py::module_::import("halvorn.shape");
  py::module_::import("draxen.api.workspace_pb2");
  for (size_t kind = 0; kind < kKindCount; ++kind)
    kindClasses()[kind] = py::module_::import(kKinds[kind].module).attr(kKinds[kind].cls);
  m.doc() = "Workspace: the cell, holding the origin link and the name tables of every kind of node.";

  WorkspaceClass cls(
      m, "Workspace",
      "The cell: the origin link under which every placed object hangs, and one name table per kind (robots, tool "
      "frames, effectors, items, cameras, fiducials, task regions), each in registration order.");
  // Nodes read the tables of exactly this class without calling its lookups.
  node::Node::addOwnWorkspaceClass(cls.cls());
  cls.init([](py::object self) { bind::callMethod(self, "_reset"); }, "An empty workspace.")
      .def("_reset", &reset,
           "A new origin link and seven new empty tables. The objects registered before are left as they are.")
      .getter("_getOriginLink", "_origin_link", "The origin link itself.")
      .def("_addNode", &addNode, py::arg("node"),
           "File node in the table of the first kind it is an instance of (robot, tool frame, effector, item, "
           "camera, fiducial, task region). TypeError \"{class} cannot be added to workspace\" for any other object.")
      .def("_removeNode", &removeNode, py::arg("node"),
           "Remove node from the table of its kind. KeyError(name) when the entry under its name is not this node; "
           "an object of no kind is ignored.")
      .def("__str__", &text,
           "Each kind's header line, in kind order, followed by the text of each of its objects at depth 2.");
  for (size_t kind = 0; kind < kKindCount; ++kind) {
    const Kind& k = kKinds[kind];
    const std::string noun = k.table.noun;
    cls.def(
        k.add, [kind](py::object self, py::object node) { add(self, kind, node); }, py::arg(k.argument),
        ("Store the " + noun + " under its name. AssertionError for an object of another kind; the error of "
                               "_checkNameError for a name the table holds already.")
            .c_str());
    cls.def(
        k.list, [kind](py::object self) { return kKinds[kind].table.names(self); },
        ("A new list of the names of the " + noun + " table, in registration order.").c_str());
    cls.def(
        k.lookup, [kind](py::object self, py::object name) { return kKinds[kind].table.lookup(self, name); },
        py::arg("name"),
        ("The " + noun + " registered under name; NameError \"No " + noun + " named '{name}'\" otherwise.").c_str());
  }
  defineSnapshot(cls);
  defineTableLoader(cls);
}

}  // namespace halvorn::workspace
