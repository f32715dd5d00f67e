#include "workspace/workspace.h"

#include <array>
#include <string>

#include "common/errors.h"
#include "common/model_class.h"

namespace halvorn::workspace {
namespace {

// The class of each kind, None for kinds not built yet; filled when the module loads.
std::array<py::object, kKindCount>& kindClasses() {
  static auto* classes = new std::array<py::object, kKindCount>();  // outlives finalisation
  return *classes;
}

bool isOfKind(py::handle obj, size_t kind) {
  const py::object& cls = kindClasses()[kind];
  return !cls.is_none() && py::isinstance(obj, cls);
}

// The first kind of which obj is an instance; kKinds.size() for none.
size_t kindOf(py::handle obj) {
  for (size_t kind = 0; kind < kKinds.size(); ++kind)
    if (isOfKind(obj, kind)) return kind;
  return kKinds.size();
}

void reset(py::object self) {
  self.attr("_origin_link") =
      py::module_::import("halvorn.dynamics").attr("_Link")(py::arg("name") = "Workspace origin link");
  for (const Kind& kind : kKinds) py::setattr(self, kind.table, py::dict());
}

void add(py::object self, size_t kind, py::object node) {
  bind::require(isOfKind(node, kind));
  py::object name = bind::callMethod(node, "name");
  py::dict entries = table(self, kind);
  py::module_::import("halvorn.utils").attr("_checkNameError")(py::arg("name") = name, py::arg("map") = entries);
  entries[name] = node;
}

void addNode(py::object self, py::object node) {
  const size_t kind = kindOf(node);
  if (kind == kKinds.size())
    bind::raiseTypeError(std::string(py::str(py::type::of(node))) + " cannot be added to workspace");
  py::dict arguments;
  arguments[kKinds[kind].argument] = node;
  self.attr(kKinds[kind].add)(**arguments);
}

// Removes the entry only when it is this very node: a namesake that registered later stays.
void removeNode(py::object self, py::object node) {
  const size_t kind = kindOf(node);
  if (kind == kKinds.size()) return;
  py::object name = bind::callMethod(node, "name");
  py::dict entries = table(self, kind);
  if (!entries.contains(name) || !py::object(entries[name]).is(node)) bind::raiseKeyError(name);
  if (PyDict_DelItem(entries.ptr(), name.ptr()) < 0) throw py::error_already_set();
}

std::string text(py::object self) {
  std::string out;
  for (size_t kind = 0; kind < kKinds.size(); ++kind) {
    out += kKinds[kind].header;
    // Held: an object's _str may run any code.
    for (const py::object& node : bind::dictValues(table(self, kind)))
      out += std::string(py::str(bind::callMethod(node, "_str", 2)));
  }
  return out;
}

PyTypeObject*& workspaceType() {
  static PyTypeObject* type = nullptr;
  return type;
}

}  // namespace

const py::object& kindClass(size_t kind) { return kindClasses()[kind]; }

py::dict table(py::handle self, size_t kind) {
  py::object entries = self.attr(kKinds[kind].table);
  if (!PyDict_Check(entries.ptr())) bind::raiseTypeError(std::string(kKinds[kind].table) + " must be a dict");
  return py::reinterpret_borrow<py::dict>(entries);
}

bool Workspace::isOwn(py::handle obj) { return workspaceType() && Py_TYPE(obj.ptr()) == workspaceType(); }

void bindModule(py::module_& m) {
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.dynamics");
  py::module_::import("halvorn.node");
  py::module_::import("halvorn.utils");
  py::module_::import("halvorn.pose");
  py::module_::import("halvorn.material");
  py::module_::import("halvorn.shape");
  py::module_::import("draxen.api.workspace_pb2");
  for (size_t kind = 0; kind < kKinds.size(); ++kind)
    kindClasses()[kind] = kKinds[kind].module ? py::object(py::module_::import(kKinds[kind].module).attr(kKinds[kind].cls))
                                              : py::object(py::none());
  m.doc() = "Workspace: the cell, holding the origin link and the name tables of every kind of node.";

  WorkspaceClass cls(
      m, "Workspace",
      "The cell: the origin link under which every placed object hangs, and one name table per kind (robots, tool "
      "frames, effectors, items, cameras, fiducials, task regions), each in registration order.");
  workspaceType() = reinterpret_cast<PyTypeObject*>(cls.cls().ptr());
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
  for (size_t kind = 0; kind < kKinds.size(); ++kind) {
    const Kind& k = kKinds[kind];
    const std::string noun = k.noun;
    cls.def(
        k.add, [kind](py::object self, py::object node) { add(self, kind, node); }, py::arg(k.argument),
        ("Store the " + noun + " under its name. AssertionError for an object of another kind; the error of "
                               "_checkNameError for a name the table holds already.")
            .c_str());
    cls.def(
        k.list, [kind](py::object self) { return py::list(table(self, kind).attr("keys")()); },
        ("A new list of the names of the " + noun + " table, in registration order.").c_str());
    cls.def(
        k.lookup,
        [kind](py::object self, py::object name) -> py::object {
          py::dict entries = table(self, kind);
          if (!entries.contains(name))
            bind::raiseNameError("No " + std::string(kKinds[kind].noun) + " named '" + std::string(py::str(name)) + "'");
          return entries[name];
        },
        py::arg("name"),
        ("The " + noun + " registered under name; NameError \"No " + noun + " named '{name}'\" otherwise.").c_str());
  }
  defineSnapshot(cls);
  defineTableLoader(cls);
}

}  // namespace halvorn::workspace
