#include <array>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "behavior/behavior.h"
#include "common/errors.h"
#include "common/logging.h"
#include "common/messages.h"
#include "common/pyobject.h"
#include "common/tree.h"

namespace halvorn::behavior {
namespace {

py::handle code(const char* name) {
  return py::object(py::module_::import("draxen.api.common_pb2").attr(name)).release();
}

// Ends a pass: the failures passed over in it are forgotten, so the next pass can succeed.
void forgetFailures(py::handle routine) {
  py::setattr(routine, "_msg", py::str(""));
  py::setattr(routine, "_failed", py::bool_(false));
}

py::object passResult(py::handle routine) {
  py::object result = bind::isTrue(routine.attr("_failed")) ? newStatus(failureCode(), routine.attr("_msg"))
                                                            : newStatus(successCode());
  forgetFailures(routine);
  return result;
}

py::object sequenceChild(py::handle sequence) {
  py::object children = sequence.attr("_children");
  py::object count = sequence.attr("_count");
  PyObject* child = PyObject_GetItem(children.ptr(), count.ptr());
  if (!child) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(child);
}

py::object sequenceAfter(py::handle sequence, py::object status) {
  if (hasCode(status, runningCode())) return status;
  if (hasCode(status, failureCode())) {
    if (!bind::isTrue(setting(sequence, "_allow_failure"))) {
      py::setattr(sequence, "_count", py::int_(0));
      forgetFailures(sequence);
      return status;
    }
    py::setattr(sequence, "_msg", status.attr("message"));
    py::setattr(sequence, "_failed", py::bool_(true));
  }
  py::object count = plus(sequence.attr("_count"), py::int_(1));
  py::setattr(sequence, "_count", count);
  // At or past the end: a child that shortened the list while it ran still ends the pass.
  if (compare(count, py::int_(py::len(sequence.attr("_children"))), Py_GE)) {
    py::setattr(sequence, "_count", py::int_(0));
    return passResult(sequence);
  }
  return newStatus(runningCode());
}

py::object repeatChild(py::handle repeat) {
  py::object children = bind::usesMethod(repeat, "_behaviors", bound().behaviors)
                            ? repeat.attr("_children")
                            : bind::callMethod(repeat, "_behaviors");
  bind::require(py::len(children) == 1);
  return children[py::int_(0)];
}

py::object repeatAfter(py::handle repeat, py::object status) {
  if (hasCode(status, runningCode())) return status;
  if (hasCode(status, failureCode())) {
    if (!bind::isTrue(setting(repeat, "_allow_failure"))) return status;
    py::setattr(repeat, "_failed", py::bool_(true));
    py::setattr(repeat, "_msg", status.attr("message"));
  }
  py::object count = plus(repeat.attr("_count"), py::int_(1));
  py::setattr(repeat, "_count", count);
  py::object repetitions = setting(repeat, "_repetitions");
  if (compare(count, repetitions, Py_GE)) {
    py::setattr(repeat, "_count", py::int_(0));
    return passResult(repeat);
  }
  bind::logInfo("Starting repeat '" + nameOf(repeat) + "' iteration " + std::string(py::str(py::int_(plus(count, py::int_(1))))) +
                "/" + std::string(py::str(py::int_(repetitions))));
  return newStatus(runningCode());
}

py::handle statusClass() {
  static py::handle cls = bind::messageClass("common_pb2", "Status").release();
  return cls;
}

bool isStatus(py::handle value) {
  if (Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(statusClass().ptr())) return true;
  const int result = PyObject_IsInstance(value.ptr(), statusClass().ptr());
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

// The action tick's names, interned once.
struct TickNames {
  bind::Name status{"_status"}, code{"code"}, message{"message"}, on_start{"_onStart"}, on_update{"_onUpdate"};
};
const TickNames& tickNames() {
  static const TickNames* names = new TickNames();  // outlives finalisation
  return *names;
}

// The update hooks of this module's classes that run in place, by the function their class binds.
std::vector<std::pair<PyObject*, UpdateBody>>& updateBodies() {
  static auto* bodies = new std::vector<std::pair<PyObject*, UpdateBody>>();  // classes live forever
  return *bodies;
}

// The C++ body of the _onUpdate that a call through the action would reach, or null when that is
// any other function (an override of a subclass or of the instance itself).
UpdateBody ownUpdate(py::handle action) {
  if (updateBodies().empty() || bind::dictItem(action, tickNames().on_update)) return nullptr;
  PyObject* found = PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(action.ptr())), tickNames().on_update.ptr());
  if (!found) {
    PyErr_Clear();
    return nullptr;
  }
  UpdateBody body = nullptr;
  for (const auto& [function, update] : updateBodies())
    if (function == found) body = update;
  Py_DECREF(found);
  return body;
}

py::object actionTick(py::handle action) {
  const TickNames& n = tickNames();
  if (!hasCode(getAttr(action, n.status), runningCode())) {
    bind::callMethod(action, "_onStart");
    py::object status = getAttr(action, n.status);
    setAttr(status, n.code, runningCode());
    return status;
  }
  py::object status;
  bool running = false;
  try {
    if (UpdateBody body = ownUpdate(action)) {
      try {
        status = body(action, running);
      } catch (py::error_already_set&) {
        throw;
      } catch (...) {  // as the call through Python would have raised it
        bind::raiseInFlight();
        throw py::error_already_set();
      }
    } else {
      status = bind::callMethod(action, "_onUpdate");
      // Checked before it is held: a result that is not a status would fail every later tick.
      if (!isStatus(status))
        bind::raiseTypeError("_onUpdate of '" + nameOf(action) + "' must return a common_pb2.Status, not " +
                             std::string(py::str(py::type::of(status).attr("__name__"))));
      running = hasCode(status, runningCode());
    }
  } catch (py::error_already_set& error) {
    // The run is over: the next tick starts the action afresh instead of updating a dead run.
    py::object failed = newStatus(failureCode(), py::str("Exception: " + std::string(py::str(error.value()))));
    setAttr(action, n.status, failed);
    throw;
  }
  setAttr(action, n.status, status);
  if (!running) bind::callMethod(action, "_onStop", py::arg("status") = status);
  return status;
}

bool kindOf(py::handle node, TickKind& kind) {
  const Bound& b = bound();
  if (bind::usesMethod(node, "_tick", b.sequence_tick)) kind = TickKind::kSequence;
  else if (bind::usesMethod(node, "_tick", b.repeat_tick)) kind = TickKind::kRepeat;
  else if (bind::usesMethod(node, "_tick", b.action_tick)) kind = TickKind::kAction;
  else return false;
  return true;
}

}  // namespace

py::handle runningCode() {
  static py::handle value = code("RUNNING");
  return value;
}
py::handle successCode() {
  static py::handle value = code("SUCCESS");
  return value;
}
py::handle failureCode() {
  static py::handle value = code("FAILURE");
  return value;
}

py::object plus(py::handle a, py::handle b) {
  PyObject* result = PyNumber_Add(a.ptr(), b.ptr());
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}
py::object minus(py::handle a, py::handle b) {
  PyObject* result = PyNumber_Subtract(a.ptr(), b.ptr());
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}
bool compare(py::handle a, py::handle b, int op) {
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

py::object getAttr(py::handle obj, const bind::Name& name) {
  PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
  if (!value) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
}
void setAttr(py::handle obj, const bind::Name& name, py::handle value) {
  if (PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

bool hasCode(py::handle status, py::handle code) { return compare(getAttr(status, tickNames().code), code, Py_EQ); }

namespace {
// Status(code=code) for one of the three codes, made by parsing its stored form: the same message
// in a fraction of the time the keyword takes.
struct StatusForm {
  py::handle code, bytes;
};
PyObject* parsedStatus(py::handle code) {
  static py::handle parse = py::object(statusClass().attr("FromString")).release();
  static const std::array<StatusForm, 3> forms = [] {
    std::array<StatusForm, 3> made;
    const std::array<py::handle, 3> codes{runningCode(), successCode(), failureCode()};
    for (size_t i = 0; i < codes.size(); ++i)
      made[i] = {codes[i], py::object(statusClass()(py::arg("code") = codes[i]).attr("SerializeToString")()).release()};
    return made;
  }();
  for (const StatusForm& form : forms)
    if (form.code.is(code)) return PyObject_CallOneArg(parse.ptr(), form.bytes.ptr());
  return nullptr;
}
}  // namespace

py::object newStatus(py::handle code, py::handle message) {
  PyObject* made = parsedStatus(code);
  if (!made && !PyErr_Occurred()) {
    made = PyObject_CallNoArgs(statusClass().ptr());
    if (made && PyObject_SetAttr(made, tickNames().code.ptr(), code.ptr()) < 0) Py_CLEAR(made);
  }
  if (!made) throw py::error_already_set();
  py::object status = py::reinterpret_steal<py::object>(made);
  if (message) setAttr(status, tickNames().message, message);
  return status;
}

void registerUpdateBody(py::handle cls, UpdateBody body) {
  PyObject* function = PyObject_GetAttr(cls.ptr(), tickNames().on_update.ptr());
  if (!function) throw py::error_already_set();
  // Held for good: an address compared later must never be reused by another object.
  updateBodies().emplace_back(function, body);
}

py::object tickTree(py::handle root, TickKind kind) {
  // The routines on the way down to the ticked action, each finishing its part of the tick on
  // the way back up; held, since any tick may drop them from the tree.
  struct Frame {
    py::object routine;
    TickKind kind;
  };
  std::vector<Frame> path;
  std::unordered_set<PyObject*> on_path;
  py::object node = py::reinterpret_borrow<py::object>(root);
  py::object status;
  bool ours = true;
  for (;;) {
    if (!ours) {
      status = bind::callMethod(node, "_tick");
      break;
    }
    if (kind == TickKind::kAction) {
      status = actionTick(node);
      break;
    }
    if (!on_path.insert(node.ptr()).second)
      bind::raiseRuntimeError("Behavior tree holds a cycle through '" + nameOf(node) + "'");
    py::object child = kind == TickKind::kSequence ? sequenceChild(node) : repeatChild(node);
    path.push_back({std::move(node), kind});
    node = std::move(child);
    ours = kindOf(node, kind);
  }
  while (!path.empty()) {
    Frame frame = std::move(path.back());
    path.pop_back();
    status = frame.kind == TickKind::kSequence ? sequenceAfter(frame.routine, std::move(status))
                                               : repeatAfter(frame.routine, std::move(status));
  }
  return status;
}

void Action::init(py::handle self, py::handle project, py::handle name) {
  Behavior::init(self, project, name);
  py::setattr(self, "_status", newStatus(successCode()));
}

}  // namespace halvorn::behavior
