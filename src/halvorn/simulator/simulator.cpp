#include "simulator/simulator.h"

#include <algorithm>
#include <exception>
#include <string>

#include "behavior/behavior.h"
#include "common/logging.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/pyobject.h"
#include "common/shown.h"
#include "common/tree.h"

namespace halvorn::simulator {
namespace {

constexpr double kLoopRateS = 0.05;

// Names the loop reads or writes on every tick, interned once (the run loop is a hot path).
struct Names {
  py::handle time, sleep, tick, render, status, root, viewer, name, rate, code, message;
};
const Names& names() {
  static const Names n = [] {
    auto intern = [](const char* s) { return py::handle(PyUnicode_InternFromString(s)); };
    return Names{intern("time"),   intern("sleep"), intern("_tick"),       intern("render"),
                 intern("status"), intern("root"),  intern("_viewer"),     intern("name"),
                 intern("LOOP_RATE_S"), intern("code"), intern("message")};
  }();
  return n;
}

py::object getAttr(py::handle obj, py::handle name) {
  PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
  if (!value) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
}
void setAttr(py::handle obj, py::handle name, py::handle value) {
  if (PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
}
py::object callNoArgs(py::handle obj, py::handle method) {
  PyObject* result = PyObject_CallMethodNoArgs(obj.ptr(), method.ptr());
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

// The time module as `import time` gives it; its functions are looked up at each call, so a
// script (or a test) that replaces time.time or time.sleep is heard at once.
py::handle timeModule() {
  static py::handle module = py::module_::import("time").release();
  return module;
}

double wallClock() {
  py::object now = callNoArgs(timeModule(), names().time);
  const double value = PyFloat_AsDouble(now.ptr());
  if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

double period(py::handle self) {
  py::object rate = getAttr(self, names().rate);
  const double value = PyFloat_AsDouble(rate.ptr());
  if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

std::string textOf(py::handle value) { return py::str(value); }

py::handle statusClass() {
  static py::handle cls = bind::messageClass("common_pb2", "Status").release();
  return cls;
}

// Ends the run with FAILURE and "Exception: <text>" in the status that is current: the tick's own
// when it returned one, else the new one the step made.
bool endWithException(py::object self, const std::string& text) {
  const std::string message = "Exception: " + text;
  py::object status = getAttr(self, names().status);
  try {
    setAttr(status, names().code, behavior::failureCode());
    setAttr(status, names().message, py::str(message));
  } catch (py::error_already_set&) {
    // The tick returned something that takes no code or message: the run still ends in a status.
    setAttr(self, names().status, behavior::newStatus(behavior::failureCode(), py::str(message)));
  }
  bind::logError(message);
  return false;
}

// The guarded part of a step; true while the program is running.
bool tickAndDraw(py::handle self) {
  const Names& n = names();
  py::object status = callNoArgs(getAttr(self, n.root), n.tick);
  setAttr(self, n.status, status);
  py::object viewer = getAttr(self, n.viewer);
  if (bind::isTrue(viewer)) callNoArgs(viewer, n.render);
  if (behavior::hasCode(status, behavior::failureCode())) return false;
  if (behavior::hasCode(status, behavior::successCode())) {
    setAttr(status, n.message, py::str("Completed '" + textOf(getAttr(self, n.name)) + "'"));
    return false;
  }
  return true;
}

bool step(py::object self) {
  const double tic = wallClock();
  {
    PyObject* fresh = PyObject_CallNoArgs(statusClass().ptr());
    if (!fresh) throw py::error_already_set();
    setAttr(self, names().status, py::reinterpret_steal<py::object>(fresh));
  }
  try {
    if (!tickAndDraw(self)) return false;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return endWithException(self, textOf(e.value()));
  } catch (const std::exception& e) {  // a C++ error inside a binding: a Python Exception once raised
    return endWithException(self, e.what());
  }
  const double et = wallClock() - tic;
  const double rate = period(self);
  if (et < rate) {
    // A clock that stepped back makes et negative: never sleep longer than one period.
    const double rest = std::min(rate - et, rate);
    if (rest > 0) getAttr(timeModule(), names().sleep)(rest);
  }
  return true;
}

bool init(py::object self, py::object name) {
  py::object programs = bind::callMethod(self.attr("_project"), "programs");
  const int found = PySequence_Contains(programs.ptr(), name.ptr());
  if (found < 0) throw py::error_already_set();
  if (!found) {
    bind::logError("Program '" + textOf(name) + "' not found");
    return false;
  }
  py::object root = programs[name];
  py::setattr(self, "root", root);
  py::setattr(self, "name", name);
  bind::logInfo("Starting program '" + textOf(name) + "'");
  return true;
}

bool exitRun(py::object self) {
  bind::logInfo("Stopping program '" + textOf(self.attr("name")) + "'");
  return !behavior::hasCode(self.attr("status"), behavior::failureCode());
}

// The class's own _step, once bound: a simulator that keeps it is stepped in place.
py::handle& ownStep() {
  static py::handle function;
  return function;
}

py::object runProgram(py::object self, py::object name) {
  if (!bind::isTrue(bind::callMethod(self, "_init", py::arg("name") = name))) return py::bool_(false);
  for (;;) {
    const bool running = bind::usesMethod(self, "_step", ownStep()) ? step(self)
                                                                    : bind::isTrue(bind::callMethod(self, "_step"));
    if (!running) break;
  }
  return bind::callMethod(self, "_exit");
}

}  // namespace

void bindModule(py::module_& m) {
  py::module_::import("halvorn.project");
  py::module_::import("halvorn.viewer");
  py::module_::import("draxen.api.common_pb2");
  m.doc() = "The run loop of one program of a project.";

  bind::ModelClass<Simulator> cls(
      m, "Simulator",
      "Runs one program of a project at a time: a tick of its root every LOOP_RATE_S seconds, the viewer redrawn "
      "after each tick, until the program succeeds, fails or raises.");
  cls.init(
         [](py::object self, shown::Project project, shown::Optional<shown::WorkspaceViewer> viewer) {
           py::setattr(self, "_project", project);
           py::setattr(self, "_viewer", viewer);
         },
         py::arg("project"), py::arg("viewer") = py::none(),
         "A simulator of project's programs, drawing through viewer (anything with render()) unless it is None.")
      .def("runProgram", shown::as<shown::Bool(py::object, shown::Str)>(&runProgram), py::arg("name"),
           "Run the program called name to its end: True when it succeeded; False when it failed, raised or is not "
           "a program of the project.")
      .def("_init", shown::as<bool(py::object, shown::Str)>(&init), py::arg("name"),
           "Start a run of the program called name: True, or False with the error \"Program '{name}' not found\".")
      .def("_step", &step,
           "One period: tick the root, redraw the viewer, sleep for the rest of LOOP_RATE_S (never more). True "
           "while the program runs; an Exception ends the run with FAILURE and \"Exception: {text}\".")
      .def("_exit", &exitRun, "End the run: False when the final status is FAILURE, else True.");
  cls.cls().attr("LOOP_RATE_S") = py::float_(kLoopRateS);
  ownStep() = py::getattr(cls.cls(), "_step").release();
}

}  // namespace halvorn::simulator
