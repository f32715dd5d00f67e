// Log lines through the module-level functions of Python's logging module.
#pragma once

#include <string>

namespace halvorn::bind {

void logDebug(const std::string& text);
void logInfo(const std::string& text);
void logWarning(const std::string& text);
void logError(const std::string& text);

}  // namespace halvorn::bind
