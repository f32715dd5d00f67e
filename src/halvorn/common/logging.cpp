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
  static auto* own_debug = new py::object(logging.attr("debug"));  // outlives finalisation
  if (!py::object(logging.attr("debug")).is(*own_debug)) return true;
  py::object root = logging.attr("root");
  if (py::len(root.attr("handlers")) == 0) return true;
  return bind::isTrue(root.attr("isEnabledFor")(10));
}
void logInfo(const std::string& text) { log("info", text); }
void logWarning(const std::string& text) { log("warning", text); }
void logError(const std::string& text) { log("error", text); }

}  // namespace halvorn::bind
