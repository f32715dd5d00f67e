// Name tables: a dict from name to object, in the order the objects registered, kept in an
// attribute of its owner (each of a workspace's kind tables, a project's variables, its programs).
// Every owner adds, removes, looks up, prints, saves and rebuilds its tables with these, so a table
// behaves the same wherever it is kept.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "common/construct_guard.h"
#include "common/pyobject.h"

namespace halvorn::bind {

namespace py = pybind11;

// The dict kept in owner.<attribute>, itself; TypeError "<attribute> must be a dict" otherwise.
py::dict tableIn(py::handle owner, const char* attribute);

// Stores object under its name() once the package's name check (utils._checkNameError) has passed:
// it raises for a name the table holds already, and nothing is stored then.
void addByName(const py::dict& table, py::handle object);

// Removes the entry under name when it is object itself, and says whether it did: a namesake that
// registered since keeps its entry.
bool removeIfSame(const py::dict& table, py::handle name, py::handle object);

// The same under object's name(), raising KeyError(name) when that entry is not object.
void removeByIdentity(const py::dict& table, py::handle object);

// table[name], or a null object when name is not a key.
py::object entryOf(const py::dict& table, py::handle name);

// entries[name], or NameError "No {noun} named '{name}'". entries may be any mapping (a subset
// built for one kind).
py::object lookupByName(py::handle entries, py::handle name, const char* noun);

// A new list of the names of entries (any mapping), in its order.
py::list namesIn(py::handle entries);

// Each object's _str(depth), in table order, walked from a copy: an object's _str may run any code.
std::string entriesText(const py::dict& table, int depth);

// Saves what owner lists into a message map keyed by name: for each name of owner.<list>(), in
// order, map[name] becomes a copy of write(owner.<lookup>(name=name)). The calls go through the
// owner, so its overrides are what is saved.
void saveEntries(py::handle owner, const char* list, const char* lookup, py::handle write, py::handle map);

// Rebuilds the entries of a message map: factory(<owner_keyword>=owner, config=entry, name=key)
// for each pair, in the map's order, walked from a copy (a factory runs any code). What a factory
// returns is not kept: the objects it builds register themselves.
void rebuildEntries(py::handle map, py::handle factory, const char* owner_keyword, py::handle owner);

// A rebuild of owner's tables: owner._reset(), then build(). When anything raises, the attributes
// `kept` get back the very objects they held before (the previous tables, not copies), and what the
// failed build registered is dropped with the new tables.
template <class Names, class Build>
void resetAndRebuild(py::handle owner, const Names& kept, Build&& build) {
  restoreAttributesOnError(owner, kept, [&] {
    callMethod(owner, "_reset");
    std::forward<Build>(build)();
  });
}

// One table of an owner: the attribute that holds it and the noun of its lookup's NameError.
struct NameTable {
  const char* attribute;
  const char* noun;

  py::dict of(py::handle owner) const { return tableIn(owner, attribute); }
  void reset(py::handle owner) const { py::setattr(owner, attribute, py::dict()); }
  void add(py::handle owner, py::handle object) const { addByName(of(owner), object); }
  void remove(py::handle owner, py::handle object) const { removeByIdentity(of(owner), object); }
  py::object lookup(py::handle owner, py::handle name) const { return lookupByName(of(owner), name, noun); }
  py::list names(py::handle owner) const { return namesIn(of(owner)); }
};

}  // namespace halvorn::bind
