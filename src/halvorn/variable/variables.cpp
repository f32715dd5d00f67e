#include <array>
#include <string>

#include "common/errors.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/name_table.h"
#include "common/shown.h"
#include "common/tree.h"
#include "variable/variable.h"

namespace halvorn::variable {
namespace {

// The container's one table: motion limits and target generators share one name space.
constexpr bind::NameTable kVariables{"_variables", "variable"};

// One class of variable that the container lists and looks up (through the owner's operations, so
// overrides count), and the map of VariablesConfig that saves it.
struct VariableListing {
  py::object Classes::*cls;
  const char* noun;
  const char* field;
  const char* list;
  const char* lookup;
};
constexpr VariableListing kMotionLimits{&Classes::motion_limits, "motion limit", "motion_limits", "getMotionLimits",
                             "getMotionLimit"};
constexpr VariableListing kTargetGenerators{&Classes::target_generator, "target generator", "target_generators",
                                 "getTargetGenerators", "getTargetGenerator"};
// Motion limits first, in saving and in loading.
constexpr std::array<const VariableListing*, 2> kListings{&kMotionLimits, &kTargetGenerators};

void reset(py::object self) { kVariables.reset(self); }

std::string text(py::object self) { return bind::entriesText(kVariables.of(self), 1); }

void addVariable(py::object self, py::object variable) {
  if (!py::isinstance(variable, classes().variable))
    bind::raiseTypeError(std::string(py::str(py::type::of(variable))) + " cannot be added to variables");
  kVariables.add(self, variable);
}

// Removes the entry only when it is this very variable: a namesake registered since stays.
void removeVariable(py::object self, py::object variable) { kVariables.remove(self, variable); }

py::dict subset(py::object self, py::object type) {
  py::object variables = bind::callMethod(self, "getVariables");
  // A copy of the pairs: an instance test may run any code.
  py::tuple items = bind::snapshot(variables.attr("items")());
  const bool any = type.is(py::module_::import("typing").attr("Any"));
  py::dict out;
  for (py::handle item : items) {
    py::object value = item[py::int_(1)];
    if (any || py::isinstance(value, type)) out[item[py::int_(0)]] = value;
  }
  return out;
}

// The listing's entries, by name: there is no table per class, each listing and lookup filters anew.
py::object listingSubset(py::object self, const VariableListing& listing) {
  return bind::callMethod(self, "_getSubset", classes().*listing.cls);
}

py::list names(py::object self, const VariableListing& listing) { return bind::namesIn(listingSubset(self, listing)); }

// The container's own _getSubset and getVariables, as its class hands them out.
struct OwnMethods {
  py::handle subset, variables, motion_limit, target_generator;
};
OwnMethods& ownMethods() {
  static OwnMethods methods;
  return methods;
}

py::object lookup(py::object self, const VariableListing& listing, py::object name) {
  // While neither the subset nor the table's getter is overridden, the subset's entry under name is
  // the table's entry when it is of the listing's class: read it there rather than build the whole subset.
  const OwnMethods& own = ownMethods();
  if (own.subset && bind::usesMethod(self, "_getSubset", own.subset) &&
      bind::usesMethod(self, "getVariables", own.variables)) {
    py::handle table = bind::dictItem(self, kVariables.attribute);
    if (table && PyDict_CheckExact(table.ptr())) {
      py::object entry = bind::entryOf(py::reinterpret_borrow<py::dict>(table), name);
      if (entry && py::isinstance(entry, classes().*listing.cls)) return entry;
      bind::raiseNameError("No " + std::string(listing.noun) + " named '" + std::string(py::str(name)) + "'");
    }
  }
  return bind::lookupByName(listingSubset(self, listing), name, listing.noun);
}

// Every variable of each listing, by name, written by the listing's base class.
py::object getConfig(py::object self) {
  py::object config = bind::messageClass("variable_pb2", "VariablesConfig")();
  for (const VariableListing* listing : kListings)
    bind::saveEntries(self, listing->list, listing->lookup, (classes().*listing->cls).attr("_getConfig"),
                      config.attr(listing->field));
  return config;
}

// Rebuilds into a new table; the variables register themselves there through project.variables().
// When an entry fails, the previous table comes back untouched and the new one is dropped.
void setConfig(py::object self, py::object config) {
  static constexpr std::array<const char*, 1> kTable{kVariables.attribute};
  bind::resetAndRebuild(self, kTable, [&] {
    py::object project = self.attr("_project");
    for (const VariableListing* listing : kListings)
      bind::rebuildEntries(config.attr(listing->field), (classes().*listing->cls).attr("_CreateFromConfig"), "project",
                           project);
  });
}

py::object lookupIn(py::handle variables, const VariableListing& listing, py::handle own, py::handle name) {
  if (own && bind::usesMethod(variables, listing.lookup, own))
    return lookup(py::reinterpret_borrow<py::object>(variables), listing, py::reinterpret_borrow<py::object>(name));
  return bind::callMethod(variables, listing.lookup, py::arg("name") = name);
}

}  // namespace

py::object targetGenerator(py::handle variables, py::handle name) {
  return lookupIn(variables, kTargetGenerators, ownMethods().target_generator, name);
}
py::object motionLimit(py::handle variables, py::handle name) {
  return lookupIn(variables, kMotionLimits, ownMethods().motion_limit, name);
}

void bindVariables(py::module_& m) {
  bind::ModelClass<Variables, property::WithConfig> cls(
      m, "Variables",
      "A project's variables: one name table of motion limits and target generators in registration order, "
      "listed and looked up by kind, saved to and rebuilt from one variable_pb2.VariablesConfig.");
  cls.init(
         [](py::object self, shown::Project project) {
           py::setattr(self, "_project", project);
           bind::callMethod(self, "_reset");
         },
         py::arg("project"), "An empty container of project's variables.")
      .def("_reset", &reset,
           "A new, empty table. The previous table is dropped, not emptied; its variables are not told.")
      .def("__str__", &text, "Each variable's line at depth 1, in table order; empty for an empty table.")
      .def("_addVariable", shown::as<void(py::object, shown::Variable)>(&addVariable), py::arg("variable"),
           "Store variable under its name. TypeError \"{class} cannot be added to variables\" for an object that "
           "is not a Variable; the error of _checkNameError for a name the table holds already.")
      .def("_removeVariable", shown::as<void(py::object, shown::Variable)>(&removeVariable), py::arg("variable"),
           "Remove variable from the table; KeyError(name) when the entry under its name is not this variable.")
      .getter<shown::Dict<shown::Str, shown::Variable>>("getVariables", "_variables",
                                                        "The name table itself (not a copy), in registration order.")
      .def(
          kMotionLimits.list, [](py::object self) -> shown::List<shown::Str> { return names(self, kMotionLimits); },
          "A new list of the names of the motion limits, in table order.")
      .def(
          kMotionLimits.lookup,
          [](py::object self, shown::Str name) -> shown::MotionLimits { return lookup(self, kMotionLimits, name); },
          py::arg("name"),
          "The motion limits registered under name; NameError \"No motion limit named '{name}'\" "
          "otherwise, also for a variable of another kind.")
      .def(
          kTargetGenerators.list,
          [](py::object self) -> shown::List<shown::Str> { return names(self, kTargetGenerators); },
          "A new list of the names of the target generators of every kind, in table order.")
      .def(
          kTargetGenerators.lookup,
          [](py::object self, shown::Str name) -> shown::TargetGenerator {
            return lookup(self, kTargetGenerators, name);
          },
          py::arg("name"),
          "The target generator registered under name; NameError \"No target generator named '{name}'\" "
          "otherwise, also for a variable of another kind.")
      .def("_getSubset", shown::as<shown::Dict<shown::Str, py::object>(py::object, py::object)>(&subset),
           py::arg("_type") = py::module_::import("typing").attr("Any"),
           "A new map of the entries of getVariables() that are instances of _type, in table order; every entry "
           "for typing.Any.")
      .def("_getConfig", shown::as<shown::variable_pb2::VariablesConfig(py::object)>(&getConfig),
           "A new variable_pb2.VariablesConfig: every motion limit under motion_limits, then every target "
           "generator under target_generators, keyed by name, each written by its base class.")
      .def("_setConfig", shown::as<void(py::object, shown::variable_pb2::VariablesConfig)>(&setConfig),
           py::arg("config"),
           "Replace the table by the variables of a variable_pb2.VariablesConfig, motion limits first; they "
           "register themselves through the project's variables(). When an entry fails, its error passes on and "
           "the previous variables stay.");
  ownMethods() = {py::getattr(cls.cls(), "_getSubset").release(), py::getattr(cls.cls(), "getVariables").release(),
                 py::getattr(cls.cls(), kMotionLimits.lookup).release(),
                 py::getattr(cls.cls(), kTargetGenerators.lookup).release()};
}

}  // namespace halvorn::variable
