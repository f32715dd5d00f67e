/*
 * Builds the Python Workspace class on top of a fixed set of name tables, one per kind of node,
 * with kTables as the single description that drives it. Loading the module imports each row's
 * class into a shared array, and the row's position then links class, table and methods. A node of
 * unknown kind is matched against those classes in row order, then filed through the add method
 * its row names. The tables themselves live in the Python instance, so a reset must run before
 * anything reads them.
 */
#include "workspace/workspace.h"

#include <array>
#include <string>
#include <tuple>
#include <utility>

#include "common/errors.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "node/node.h"

namespace halvorn::workspace {
namespace {

// The class each table files, filled when the module loads.
std::array<py::object, kTableCount>& tableClasses() {
  // Allocated once and never deleted: a plain static array would drop its Python references at
  // process exit, when the interpreter may already be gone.
  static auto* classes = new std::array<py::object, kTableCount>();  // outlives finalisation
  return *classes;
}

// Instances of subclasses count too. The slot is a null object until bindModule has filled it.
bool belongsIn(py::handle obj, size_t index) { return py::isinstance(obj, tableClasses()[index]); }

// The first table whose class obj is an instance of; kTableCount for none.
size_t tableOf(py::handle obj) {
  // Row order decides ties: an object that is an instance of both the class in row 0 and the one
  // in row 3 yields 0.
  for (size_t index = 0; index < kTableCount; ++index)
    if (belongsIn(obj, index)) return index;
  return kTableCount;
}

void reset(py::object self) {
  self.attr("_origin_link") =
      py::module_::import("halvorn.dynamics").attr("_Link")(py::arg("name") = "Workspace origin link");
  for (const TableKind& table_kind : kTables) table_kind.table.reset(self);
}

void add(py::object self, size_t index, py::object node) {
  // Tests this one row only, so the add method of one table refuses a node that another table
  // would take.
  bind::require(belongsIn(node, index));
  kTables[index].table.add(self, node);
}

void addNode(py::object self, py::object node) {
  const size_t index = tableOf(node);
  // kTableCount is one past the last row, so this must come before kTables is indexed.
  if (index == kTableCount)
    bind::raiseTypeError(std::string(py::str(py::type::of(node))) + " cannot be added to workspace");
  py::dict arguments;
  // The keyword comes from the row because it can differ from the noun: a tool frame becomes
  // self._addToolFrame(tool=node). Looking the method up on self lets a Python subclass override
  // it.
  arguments[kTables[index].argument] = node;
  self.attr(kTables[index].add)(**arguments);
}

// Removes the entry only when it is this very node: a namesake that registered later stays.
void removeNode(py::object self, py::object node) {
  const size_t index = tableOf(node);
  if (index != kTableCount) kTables[index].table.remove(self, node);
}

std::string text(py::object self) {
  std::string out;
  // The header is written even when its table is empty.
  for (const TableKind& table_kind : kTables)
    out += table_kind.header + bind::entriesText(table_kind.table.of(self), 2);
  return out;
}

// The class each table files, as signatures show it (kTables' order).
using TableClass = std::tuple<shown::Robot, shown::ToolFrame, shown::Effector, shown::Item, shown::Camera,
                              shown::Fiducial, shown::TaskRegion>;
// Checks the count only; two swapped entries would still compile, so the order has to be kept by
// hand.
static_assert(std::tuple_size_v<TableClass> == kTableCount);

// The add, list and lookup operations of one table.
template <size_t index, class Class>
void defineTable(Class& cls) {
  using Node = std::tuple_element_t<index, TableClass>;
  const TableKind& table_kind = kTables[index];
  const std::string noun = table_kind.table.noun;
  // The lambdas capture nothing: index is a template argument, so each instantiation is tied to
  // its own row.
  cls.def(
      table_kind.add, [](py::object self, Node node) { add(self, index, node); }, py::arg(table_kind.argument),
      ("Store the " + noun +
       " under its name. AssertionError for an object of another kind; the error of "
       "_checkNameError for a name the table holds already.")
          .c_str());
  cls.def(
      table_kind.list, [](py::object self) -> shown::List<shown::Str> { return kTables[index].table.names(self); },
      ("A new list of the names of the " + noun + " table, in registration order.").c_str());
  cls.def(
      table_kind.lookup,
      [](py::object self, shown::Str name) -> Node { return kTables[index].table.lookup(self, name); },
      py::arg("name"),
      ("The " + noun + " registered under name; NameError \"No " + noun + " named '{name}'\" otherwise.").c_str());
}

// The comma fold runs left to right, so methods are defined in row order.
template <class Class, size_t... index>
void defineTables(Class& cls, std::index_sequence<index...>) {
  (defineTable<index>(cls), ...);
}

}  // namespace

// The index is not checked and must be below kTableCount.
const py::object& tableClass(size_t index) { return tableClasses()[index]; }

void bindModule(py::module_& m) {
  // Workspace derives from two property classes, and pybind11 needs bases registered before the
  // derived class is declared, so the imports come first.
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.dynamics");
  py::module_::import("halvorn.node");
  py::module_::import("halvorn.utils");
  py::module_::import("halvorn.pose");
  py::module_::import("halvorn.material");
  py::module_::import("halvorn.shape");
  py::module_::import("draxen.api.workspace_pb2");
  // A failed import or a missing class raises here, and the module does not load.
  for (size_t index = 0; index < kTableCount; ++index)
    tableClasses()[index] = py::module_::import(kTables[index].module).attr(kTables[index].cls);
  m.doc() = "Workspace: the cell, holding the origin link and the name tables of every kind of node.";

  WorkspaceClass cls(
      m, "Workspace",
      "The cell: the origin link under which every placed object hangs, and one name table per kind (robots, tool "
      "frames, effectors, items, cameras, fiducials, task regions), each in registration order.");
  // Nodes read the tables of exactly this class without calling its lookups.
  node::Node::addExactWorkspaceClass(cls.cls());
  // Construction goes through _reset, which creates the origin link and the tables that the other
  // methods read.
  cls.init([](py::object self) { bind::callMethod(self, "_reset"); }, "An empty workspace.")
      .def("_reset", &reset,
           "A new origin link and seven new empty tables. The objects registered before are left as they are.")
      .getter<shown::Link>("_getOriginLink", "_origin_link", "The origin link itself.")
      .def("_addNode", shown::as<void(py::object, shown::Node)>(&addNode), py::arg("node"),
           "File node in the table of the first kind it is an instance of (robot, tool frame, effector, item, "
           "camera, fiducial, task region). TypeError \"{class} cannot be added to workspace\" for any other object.")
      .def("_removeNode", shown::as<void(py::object, shown::Node)>(&removeNode), py::arg("node"),
           "Remove node from the table of its kind. KeyError(name) when the entry under its name is not this node; "
           "an object of no kind is ignored.")
      .def("__str__", &text,
           "Each kind's header line, in kind order, followed by the text of each of its objects at depth 2.");
  // Expands to indexes 0 to 6 with three methods each, 21 in all.
  defineTables(cls, std::make_index_sequence<kTableCount>());
  defineSnapshot(cls);
  defineTableLoader(cls);
}

}  // namespace halvorn::workspace
