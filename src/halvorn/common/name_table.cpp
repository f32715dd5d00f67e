/*
 * Works on name tables through CPython's dict calls, with object identity deciding whether an
 * entry may be removed. Adding and removing by object ask the object for its current name(), and
 * removals and dict lookups go through entryOf, where a null result means absent. Saving and
 * rebuilding call back into Python, so they walk snapshots.
 */
#include "common/name_table.h"

#include "common/errors.h"

namespace halvorn::bind {
namespace {

// Looked up at each call, as a call through the module would find it.
py::object checkName() {
  static py::handle utils = py::module_::import("halvorn.utils").release();  // lives with the interpreter
  return utils.attr("_checkNameError");
}

}  // namespace

py::dict tableIn(py::handle owner, const char* attribute) {
  py::object table = owner.attr(attribute);
  if (!PyDict_Check(table.ptr())) raiseTypeError(std::string(attribute) + " must be a dict");
  return py::reinterpret_borrow<py::dict>(table);
}

void addByName(const py::dict& table, py::handle object) {
  py::object name = callMethod(object, "name");
  checkName()(py::arg("name") = name, py::arg("map") = table);
  table[name] = object;
}

bool removeIfSame(const py::dict& table, py::handle name, py::handle object) {
  // A missing name gives a null entry, which differs from object, so the delete below runs only
  // for a key that is present.
  if (!entryOf(table, name).is(object)) return false;
  if (PyDict_DelItem(table.ptr(), name.ptr()) < 0) throw py::error_already_set();
  return true;
}

void removeByIdentity(const py::dict& table, py::handle object) {
  py::object name = callMethod(object, "name");
  if (!removeIfSame(table, name, object)) raiseKeyError(name);
}

py::object entryOf(const py::dict& table, py::handle name) {
  // Null means either a missing key or an error, such as an unhashable name; only PyErr_Occurred
  // tells them apart.
  PyObject* entry = PyDict_GetItemWithError(table.ptr(), name.ptr());
  if (!entry && PyErr_Occurred()) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(entry);
}

py::object lookupByName(py::handle entries, py::handle name, const char* noun) {
  if (PyDict_Check(entries.ptr())) {
    // A null entry tests false and falls through to the NameError; a dict subclass's __missing__
    // is not consulted.
    if (py::object entry = entryOf(py::reinterpret_borrow<py::dict>(entries), name)) return entry;
  } else if (entries.contains(name)) {
    return entries[name];
  }
  raiseNameError("No " + std::string(noun) + " named '" + std::string(py::str(name)) + "'");
}

py::list namesIn(py::handle entries) {
  if (PyDict_Check(entries.ptr())) return py::reinterpret_steal<py::list>(PyDict_Keys(entries.ptr()));
  return py::list(entries.attr("keys")());
}

std::string entriesText(const py::dict& table, int depth) {
  std::string out;
  for (const py::object& object : dictValues(table)) out += std::string(py::str(callMethod(object, "_str", depth)));
  return out;
}

void saveEntries(py::handle owner, const char* list, const char* lookup, py::handle write, py::handle map) {
  for (py::handle name : snapshot(callMethod(owner, list))) {
    py::object object = callMethod(owner, lookup, py::arg("name") = name);
    py::object entry = write(object);
    // Protobuf message maps refuse item assignment; indexing creates the entry, and CopyFrom then
    // fills it.
    map[name].attr("CopyFrom")(entry);
  }
}

void rebuildEntries(py::handle map, py::handle factory, const char* owner_keyword, py::handle owner) {
  for (py::handle pair : snapshot(map.attr("items")()))
    factory(py::arg(owner_keyword) = owner, py::arg("config") = pair[py::int_(1)], py::arg("name") = pair[py::int_(0)]);
}

}  // namespace halvorn::bind
