/*
 * Ties a variable's life to its project's registry and assembles the Python module.
 * Variable::init() stores the name and the project in the instance and then registers it.
 * withdraw() takes that registration back when a later constructor step raises, for C++ kinds
 * through construct() and for Python subclasses through the guard set in bindVariable().
 * bindModule() imports what the bindings build on, copies the constants, and binds the Variable
 * base before the kinds derived from it.
 */
#include "variable/variable.h"

#include <string>

#include "common/errors.h"
#include "common/model_class.h"
#include "common/shown.h"

namespace halvorn::variable {
namespace {

// Asks the project anew at each call, so the container is the one it hands out at that moment.
// Raises when `_project` is not set yet.
py::object variablesOf(py::handle self) { return self.attr("_project").attr("variables")(); }

std::string text(py::handle value) { return py::str(value); }

// Name and type are asked through the object's methods. Depth 1, name a and type T give "  'a'
// (type=T)" and a newline; a depth of 0 or less gives no indent.
std::string line(py::object self, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "  ";
  return out + "'" + text(bind::callMethod(self, "name")) + "' (type=" + text(bind::callMethod(self, "type")) + ")\n";
}

}  // namespace

Classes& classes() {
  // Never deleted: a plain static would release its Python references at process exit, when the
  // interpreter may be gone.
  static auto* classes = new Classes();  // outlives finalisation
  return *classes;
}

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

py::object projectOptions(py::handle owner, const char* source, const char* lister) {
  // One function object serves every partial; it captures nothing, and the owner and both method
  // names arrive as arguments.
  static auto* ask = new py::object(py::cpp_function([](py::handle owner, py::str source, py::str lister) {
    return owner.attr("_project").attr(source)().attr(lister)();
  }, py::name("options"), py::arg("owner"), py::arg("source"), py::arg("lister")));  // outlives finalisation
  return py::module_::import("functools").attr("partial")(*ask, owner, source, lister);
}

// The order matters: the registry files the variable under its name, and variablesOf() reads
// `_project`, so both must be set before the registration.
void Variable::init(py::handle self, py::handle project, py::handle name) {
  property::WithProperties::init(self, name);
  py::setattr(self, "_project", project);
  variablesOf(self).attr("_addVariable")(py::arg("variable") = self);
}

// Reads `_project` from the instance dictionary, so a constructor that failed before setting it
// has nothing to undo. If the name was already taken, _removeVariable raises KeyError because the
// entry is another variable; that error is swallowed and the first holder stays registered.
void Variable::withdraw(py::handle self) {
  py::handle project = bind::dictItem(self, "_project");
  if (!project) return;
  py::object owner = py::reinterpret_borrow<py::object>(project);
  // An error here would hide the constructor's own.
  bind::ignoringErrors([&] { owner.attr("variables")().attr("_removeVariable")(py::arg("variable") = self); });
}

void bindVariable(py::module_& m) {
  bind::ModelClass<Variable, property::WithProperties, property::WithConfig> cls(
      m, "Variable",
      "Base of a project's named variables: bound to its project, registered in the project's variables from "
      "construction until delete().");
  cls.init([](py::object self, shown::Project project,
              shown::Str name) { Variable::construct(self, [&] { Variable::init(self, project, name); }); },
           py::arg("project"), py::arg("name"),
           "A variable called name that registers in project.variables() as the last step. A constructor that "
           "fails, here or in a subclass, leaves nothing registered.")
      .def("_str", &line, py::arg("depth"),
           "One line: depth times two spaces, then \"'{name}' (type={type})\" and a newline.")
      .def(
          "__str__", [](py::object self) { return line(self, 0); }, "The variable's line at depth 0.")
      .def(
          "delete",
          [](py::object self) { variablesOf(self).attr("_removeVariable")(py::arg("variable") = self); },
          "Leave the project's variables; KeyError(name) when the entry under the name is not this variable. The "
          "object itself stays usable.");
  // Covers a Python subclass whose own __init__ raises after this constructor has already
  // registered the variable.
  bind::guardSubclassConstructors(cls.cls(), &Variable::withdraw);
  classes().variable = cls.cls();
}

void bindModule(py::module_& m) {
  // Imported for their effect: pybind11 needs a base class registered before a class derived from
  // it can be bound.
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.pose");
  py::module_::import("halvorn.conversions");
  py::module_::import("halvorn.probability");
  py::module_::import("draxen.api.variable_pb2");
  py::object workspace = py::module_::import("halvorn.workspace");
  py::object constants = py::module_::import("halvorn.constants");
  m.doc() = "Variables of a project: motion limits, pose generators, joint-position, task-region and mixture "
            "targets, and the Variables container.";
  // The package's constants, as a star import gives them; bounds are read from the constants module
  // itself when an object is made, so a changed bound holds from the next object on.
  for (py::handle key : constants.attr("__dict__").attr("keys")()) {
    const std::string name = py::str(key);
    // Keeps public upper-case names: MAX_STEP would be copied, while maxStep and _MAX_STEP would
    // not. The loop writes to m alone, so the key view it walks keeps its size.
    if (!name.empty() && name[0] != '_' && name == py::str(key).attr("upper")().cast<std::string>())
      m.attr(key) = constants.attr(key);
  }
  m.attr("Workspace") = workspace.attr("Workspace");
  // The project module stands on this one: annotations name the project through a type variable.
  m.attr("Project") = py::module_::import("typing").attr("TypeVar")("Project");
  bindVariable(m);
  bindMotionLimits(m);
  bindPoseGenerator(m);
  bindTargetGenerators(m);
  bindVariables(m);
}

}  // namespace halvorn::variable
