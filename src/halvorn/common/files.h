// Whole-file reads and writes for the library's own file formats.
#pragma once

#include <string>

namespace halvorn::bind {

// Writes text to a new file beside `path` and renames it over `path`, so a failure never leaves a
// truncated file behind. The file gets the mode of the file it replaces, else the process's
// default (0666 less the umask). Raises OSError naming the path on failure.
void writeTextAtomically(const std::string& path, const std::string& text);

// The whole file; OSError naming the path on failure.
std::string readText(const std::string& path);

}  // namespace halvorn::bind
