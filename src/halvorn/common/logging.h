// Log lines through the module-level functions of Python's logging module.
#pragma once

#include <string>

namespace halvorn::bind {

void logDebug(const std::string& text);
// False only when logging.debug(text) could have no effect at all: logging.debug is the logging
// module's own function, the root logger has a handler (none is installed on its behalf) and is
// not enabled for DEBUG. Lets a hot path skip making a text nobody sees.
bool debugCouldLog();
void logInfo(const std::string& text);
void logWarning(const std::string& text);
void logError(const std::string& text);

}  // namespace halvorn::bind
