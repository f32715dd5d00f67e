#include <array>
#include <string>

#include "common/construct_guard.h"
#include "common/errors.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "variable/variable.h"

namespace halvorn::variable {
namespace {

// One kind of variable that the container lists and looks up, and the map of VariablesConfig
// that saves it.
struct Kind {
  py::object Classes::*cls;
  const char* noun;
  const char* field;
};
constexpr Kind kMotionLimits{&Classes::motion_limits, "motion limit", "motion_limits"};
constexpr Kind kTargetGenerators{&Classes::target_generator, "target generator", "target_generators"};

py::dict table(py::handle self) {
  py::object entries = self.attr("_variables");
  if (!PyDict_Check(entries.ptr())) bind::raiseTypeError("_variables must be a dict");
  return py::reinterpret_borrow<py::dict>(entries);
}

void reset(py::object self) { self.attr("_variables") = py::dict(); }

std::string text(py::object self) {
  std::string out;
  // Held: a variable's _str may run any code.
  for (const py::object& variable : bind::dictValues(table(self)))
    out += std::string(py::str(bind::callMethod(variable, "_str", 1)));
  return out;
}

void addVariable(py::object self, py::object variable) {
  if (!py::isinstance(variable, classes().variable))
    bind::raiseTypeError(std::string(py::str(py::type::of(variable))) + " cannot be added to variables");
  py::object name = bind::callMethod(variable, "name");
  py::dict entries = table(self);
  py::module_::import("halvorn.utils").attr("_checkNameError")(py::arg("name") = name, py::arg("map") = entries);
  entries[name] = variable;
}

// Removes the entry only when it is this very variable: a namesake registered since stays.
void removeVariable(py::object self, py::object variable) {
  py::object name = bind::callMethod(variable, "name");
  py::dict entries = table(self);
  if (!entries.contains(name) || !py::object(entries[name]).is(variable)) bind::raiseKeyError(name);
  if (PyDict_DelItem(entries.ptr(), name.ptr()) < 0) throw py::error_already_set();
}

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

py::object kindSubset(py::object self, const Kind& kind) {
  return bind::callMethod(self, "_getSubset", classes().*kind.cls);
}

// Always a new list, which saveKind walks while lookups run any code.
py::list names(py::object self, const Kind& kind) { return bind::listCopy(kindSubset(self, kind).attr("keys")()); }

py::object lookup(py::object self, const Kind& kind, py::object name) {
  py::object entries = kindSubset(self, kind);
  if (!entries.contains(name))
    bind::raiseNameError("No " + std::string(kind.noun) + " named '" + std::string(py::str(name)) + "'");
  return entries[name];
}

// Every variable of the kind, by name, written by the kind's base class.
void saveKind(py::object self, const Kind& kind, const char* lookup_method, py::object config) {
  py::object entries = config.attr(kind.field);
  py::object write = (classes().*kind.cls).attr("_getConfig");
  for (py::handle name : names(self, kind)) {
    py::object variable = self.attr(lookup_method)(py::arg("name") = name);
    entries[name].attr("CopyFrom")(write(variable));
  }
}

py::object getConfig(py::object self) {
  py::object config = bind::messageClass("variable_pb2", "VariablesConfig")();
  saveKind(self, kMotionLimits, "getMotionLimit", config);
  saveKind(self, kTargetGenerators, "getTargetGenerator", config);
  return config;
}

// Rebuilds into a new table; the variables register themselves there through project.variables().
// When an entry fails, the previous table comes back untouched and the new one is dropped.
void setConfig(py::object self, py::object config) {
  static constexpr std::array<const char*, 1> kTable{"_variables"};
  bind::restoreAttributesOnError(self, kTable, [&] {
    bind::callMethod(self, "_reset");
    py::object project = self.attr("_project");
    for (const Kind* kind : {&kMotionLimits, &kTargetGenerators}) {
      py::object create = (classes().*kind->cls).attr("_CreateFromConfig");
      py::tuple entries = bind::snapshot(config.attr(kind->field).attr("items")());
      for (py::handle entry : entries)
        create(py::arg("project") = project, py::arg("config") = entry[py::int_(1)], py::arg("name") = entry[py::int_(0)]);
    }
  });
}

}  // namespace

void bindVariables(py::module_& m) {
  bind::ModelClass<Variables, property::WithConfig> cls(
      m, "Variables",
      "A project's variables: one name table of motion limits and target generators in registration order, "
      "listed and looked up by kind, saved to and rebuilt from one variable_pb2.VariablesConfig.");
  cls.init(
         [](py::object self, py::object project) {
           py::setattr(self, "_project", project);
           bind::callMethod(self, "_reset");
         },
         py::arg("project"), "An empty container of project's variables.")
      .def("_reset", &reset,
           "A new, empty table. The previous table is dropped, not emptied; its variables are not told.")
      .def("__str__", &text, "Each variable's line at depth 1, in table order; empty for an empty table.")
      .def("_addVariable", &addVariable, py::arg("variable"),
           "Store variable under its name. TypeError \"{class} cannot be added to variables\" for an object that "
           "is not a Variable; the error of _checkNameError for a name the table holds already.")
      .def("_removeVariable", &removeVariable, py::arg("variable"),
           "Remove variable from the table; KeyError(name) when the entry under its name is not this variable.")
      .getter("getVariables", "_variables", "The name table itself (not a copy), in registration order.")
      .def(
          "getMotionLimits", [](py::object self) { return names(self, kMotionLimits); },
          "A new list of the names of the motion limits, in table order.")
      .def(
          "getMotionLimit", [](py::object self, py::object name) { return lookup(self, kMotionLimits, name); },
          py::arg("name"), "The motion limits registered under name; NameError \"No motion limit named '{name}'\" "
                           "otherwise, also for a variable of another kind.")
      .def(
          "getTargetGenerators", [](py::object self) { return names(self, kTargetGenerators); },
          "A new list of the names of the target generators of every kind, in table order.")
      .def(
          "getTargetGenerator",
          [](py::object self, py::object name) { return lookup(self, kTargetGenerators, name); }, py::arg("name"),
          "The target generator registered under name; NameError \"No target generator named '{name}'\" "
          "otherwise, also for a variable of another kind.")
      .def("_getSubset", &subset, py::arg("_type") = py::module_::import("typing").attr("Any"),
           "A new map of the entries of getVariables() that are instances of _type, in table order; every entry "
           "for typing.Any.")
      .def("_getConfig", &getConfig,
           "A new variable_pb2.VariablesConfig: every motion limit under motion_limits, then every target "
           "generator under target_generators, keyed by name, each written by its base class.")
      .def("_setConfig", &setConfig, py::arg("config"),
           "Replace the table by the variables of a variable_pb2.VariablesConfig, motion limits first; they "
           "register themselves through the project's variables(). When an entry fails, its error passes on and "
           "the previous variables stay.");
}

}  // namespace halvorn::variable
