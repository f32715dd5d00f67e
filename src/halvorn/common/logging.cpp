#include "common/logging.h"

#include <pybind11/pybind11.h>

namespace halvorn::bind {
namespace py = pybind11;
namespace {

// The function is looked up on every call, so a test that patches logging.debug sees our lines;
// the module is imported once (solvers log once per call).
void log(const char* level, const std::string& text) {
  static auto* logging = new py::module_(py::module_::import("logging"));  // outlives finalisation
  logging->attr(level)(text);
}

}  // namespace

void logDebug(const std::string& text) { log("debug", text); }
void logInfo(const std::string& text) { log("info", text); }
void logWarning(const std::string& text) { log("warning", text); }
void logError(const std::string& text) { log("error", text); }

}  // namespace halvorn::bind
