#include "common/logging.h"

#include <pybind11/pybind11.h>

namespace halvorn::bind {
namespace py = pybind11;
namespace {

// Looked up on every call, so a test that patches logging.debug sees our lines.
void log(const char* level, const std::string& text) {
  py::module_::import("logging").attr(level)(text);
}

}  // namespace

void logDebug(const std::string& text) { log("debug", text); }
void logInfo(const std::string& text) { log("info", text); }
void logWarning(const std::string& text) { log("warning", text); }
void logError(const std::string& text) { log("error", text); }

}  // namespace halvorn::bind
