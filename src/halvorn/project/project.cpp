#include "project/project.h"

#include <string>
#include <vector>

#include "common/errors.h"
#include "common/model_class.h"

namespace halvorn::project {
namespace {

py::dict programMap(py::handle self) {
  py::object programs = self.attr("_behaviors");
  if (!PyDict_Check(programs.ptr())) bind::raiseTypeError("The program map of a project must be a dict");
  return py::reinterpret_borrow<py::dict>(programs);
}

// The programs, held: a program's unnest or _str may change the map while it is walked.
std::vector<py::object> programsNow(py::handle self) {
  std::vector<py::object> programs;
  for (auto item : programMap(self)) programs.push_back(py::reinterpret_borrow<py::object>(item.second));
  return programs;
}

void reset(py::object self) {
  py::setattr(self, "_workspace", py::module_::import("halvorn.workspace").attr("Workspace")());
  py::setattr(self, "_variables", py::module_::import("halvorn.variable").attr("Variables")(py::arg("project") = self));
  py::setattr(self, "_behaviors", py::dict());
  py::setattr(self, "_system", py::module_::import("halvorn.system").attr("System")());
}

py::dict behaviors(py::object self) {
  py::dict all;
  for (const py::object& program : programsNow(self)) all.attr("update")(bind::callMethod(program, "unnest"));
  return all;
}

void removeProgram(py::object self, py::object behavior) {
  py::object name = bind::callMethod(behavior, "name");
  py::dict programs = programMap(self);
  // Only the program itself leaves: another behaviour of the same name keeps its entry.
  PyObject* entry = PyDict_GetItemWithError(programs.ptr(), name.ptr());
  if (!entry && PyErr_Occurred()) throw py::error_already_set();
  if (entry != behavior.ptr()) bind::raiseKeyError(name);
  if (PyDict_DelItem(programs.ptr(), name.ptr()) < 0) throw py::error_already_set();
}

std::string text(py::object self) {
  std::string out = "Workspace\n" + std::string(py::str(self.attr("_workspace")));
  out += "Variables\n" + std::string(py::str(self.attr("_variables")));
  out += "Behaviors\n";
  for (const py::object& program : programsNow(self)) out += std::string(py::str(bind::callMethod(program, "_str", 1)));
  return out;
}

}  // namespace

void bindModule(py::module_& m) {
  py::module_::import("halvorn.workspace");
  py::module_::import("halvorn.behavior");
  py::module_::import("halvorn.variable");
  py::module_::import("halvorn.system");
  py::module_::import("halvorn._version");
  py::module_::import("halvorn.constants");
  m.doc() = "The project: a cell, its variables and its programs.";

  bind::ModelClass<Project>(
      m, "Project",
      "What a user builds and runs: one workspace, one Variables container, the programs (top-level behaviours, "
      "by name) and a System. Every behaviour and variable is constructed with its project.")
      .init([](py::object self) { bind::callMethod(self, "_reset"); }, "A new project, as _reset leaves it.")
      .def("_reset", &reset,
           "Start afresh: a new empty Workspace, a new Variables of this project, no programs, a new System. The "
           "old objects are dropped, not deleted.")
      .getter("workspace", "_workspace", "The workspace itself.")
      .getter("variables", "_variables", "The variables container itself.")
      .getter("programs", "_behaviors", "The program map itself, name to behaviour: changing it changes the project.")
      .def("behaviors", &behaviors,
           "A new dict, name to behaviour, over every behaviour of every program's tree, programs in map order (of "
           "two behaviours with one name the later program's is kept).")
      .getter("system", "_system", "The System object.")
      .def(
          "addProgram",
          [](py::object self, py::object behavior) {
            py::object name = bind::callMethod(behavior, "name");
            programMap(self)[name] = behavior;
          },
          py::arg("behavior"), "Keep behavior as a program under its name, replacing any program of that name.")
      .def("removeProgram", &removeProgram, py::arg("behavior"),
           "Drop behavior from the programs. KeyError(name) unless it is the very program kept under its name.")
      .def(
          "validate", [](py::object) { return true; }, "True.")
      .def("__str__", &text,
           "\"Workspace\\n\" and the workspace's text, \"Variables\\n\" and the variables' text, \"Behaviors\\n\" "
           "and each program's text one level deep.");
}

}  // namespace halvorn::project
