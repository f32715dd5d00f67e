#include "common/logging.h"

#include <pybind11/pybind11.h>

#include "common/pyobject.h"

namespace halvorn::bind {
namespace py = pybind11;
namespace {

py::module_& loggingModule() {
  static auto* logging = new py::module_(py::module_::import("logging"));  // outlives finalisation
  return *logging;
}

// The function is looked up on every call, so a test that patches logging.debug sees our lines;
// the module is imported once (solvers log once per call).
void log(const char* level, const std::string& text) { loggingModule().attr(level)(text); }

}  // namespace

void logDebug(const std::string& text) { log("debug", text); }

bool debugCouldLog() {
  py::module_& logging = loggingModule();
  // Names and values made once; the functions and the root logger are looked up at every call.
  static PyObject* const debug_name = PyUnicode_InternFromString("debug");
  static PyObject* const root_name = PyUnicode_InternFromString("root");
  static PyObject* const handlers_name = PyUnicode_InternFromString("handlers");
  static PyObject* const enabled_name = PyUnicode_InternFromString("isEnabledFor");
  static PyObject* const debug_level = PyLong_FromLong(10);
  static auto* own_debug = new py::object(logging.attr("debug"));  // outlives finalisation
  auto attribute = [](py::handle obj, PyObject* name) {
    PyObject* value = PyObject_GetAttr(obj.ptr(), name);
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
  };
  if (!attribute(logging, debug_name).is(*own_debug)) return true;
  py::object root = attribute(logging, root_name);
  if (py::len(attribute(root, handlers_name)) == 0) return true;
  PyObject* enabled = PyObject_CallMethodOneArg(root.ptr(), enabled_name, debug_level);
  if (!enabled) throw py::error_already_set();
  return bind::isTrue(py::reinterpret_steal<py::object>(enabled));
}
void logInfo(const std::string& text) { log("info", text); }
void logWarning(const std::string& text) { log("warning", text); }
void logError(const std::string& text) { log("error", text); }

}  // namespace halvorn::bind
