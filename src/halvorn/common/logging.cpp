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

// The root logger's own answer to isEnabledFor(DEBUG) while it keeps one: the standard Logger's
// isEnabledFor answers from its `_cache` (cleared by setLevel and logging.disable) when the logger
// is not disabled. -1 when that cannot be read so.
int cachedDebugAnswer(py::handle root) {
  static const Name disabled_name("disabled"), cache_name("_cache"), enabled_name("isEnabledFor");
  static auto* own_enabled = new py::object(loggingModule().attr("Logger").attr("isEnabledFor"));
  static auto* debug_level = new py::object(py::int_(10));
  py::handle disabled = dictItem(root, disabled_name), cache = dictItem(root, cache_name);
  if (!disabled || disabled.ptr() != Py_False || !cache || !PyDict_CheckExact(cache.ptr())) return -1;
  PyObject* method = PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(root.ptr())), enabled_name.ptr());
  if (!method) {
    PyErr_Clear();
    return -1;
  }
  const bool standard = method == own_enabled->ptr() && !dictItem(root, enabled_name);
  Py_DECREF(method);
  if (!standard) return -1;
  PyObject* answer = PyDict_GetItemWithError(cache.ptr(), debug_level->ptr());
  if (!answer) PyErr_Clear();
  return answer == Py_True ? 1 : answer == Py_False ? 0 : -1;
}

}  // namespace

void logDebug(const std::string& text) { log("debug", text); }

bool debugCouldLog() {
  static const Name debug_name("debug"), root_name("root"), handlers_name("handlers");
  py::module_& logging = loggingModule();
  static auto* own_debug = new py::object(logging.attr("debug"));  // outlives finalisation
  py::handle debug = dictItem(logging, debug_name);
  if (!debug || !debug.is(*own_debug)) return true;
  py::object root = logging.attr(py::handle(root_name.ptr()));
  py::handle handlers = dictItem(root, handlers_name);
  if (handlers && PyList_CheckExact(handlers.ptr())) {
    if (PyList_GET_SIZE(handlers.ptr()) == 0) return true;
  } else if (py::len(root.attr("handlers")) == 0) {
    return true;
  }
  const int cached = cachedDebugAnswer(root);
  if (cached >= 0) return cached == 1;
  return bind::isTrue(root.attr("isEnabledFor")(10));
}

void logInfo(const std::string& text) { log("info", text); }
void logWarning(const std::string& text) { log("warning", text); }
void logError(const std::string& text) { log("error", text); }

}  // namespace halvorn::bind
