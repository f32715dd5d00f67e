// Whole-file reads and writes for the library's own file formats, and the checks of the paths
// that scripts hand in.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace halvorn::bind {

namespace py = pybind11;

// A file or folder name as a script hands it in, made plain at the boundary: os.fspath(path) for
// any os.PathLike (pathlib.Path, ...), the object itself for anything else. So a path object means
// what its text means, and str, bytes and every other object meet the same checks (and errors) as
// before. Call it once, first, on every argument that names a file or a folder, and keep what it
// gives (a folder the chain keeps is a str, whatever the caller held). Errors of __fspath__ pass.
py::object fspath(py::handle path);

// A parameter type for a file name the C++ side wants as text: str, bytes or any os.PathLike,
// through fspath. Anything else fails the call's argument matching, as a std::string parameter
// does (pybind11's TypeError naming the signatures).
struct PathText {
  std::string text;
  operator const std::string&() const { return text; }
};

// os.path.exists(path), for whatever path a script gives (str, bytes, os.PathLike).
bool pathExists(py::handle path);

// Whether the text `file` ends, in any case, in the extension that the package constant named
// `constant` holds (read at each call).
bool hasExtension(py::handle file, const char* constant);
// The object file extension (HV_OBJECT_FILE_EXT).
inline bool hasObjectExtension(py::handle file) { return hasExtension(file, "HV_OBJECT_FILE_EXT"); }

// Writes text (any bytes) to a new file of a short name of its own (".halvorn-" and six random
// letters) beside `path` and renames it over `path`, so a failure never leaves a truncated file
// behind and any name the folder takes can be saved. The file gets the mode of the file it
// replaces, else the process's default (0666 less the umask). A symbolic link stays: the file it
// leads to is replaced, beside that file. Raises OSError naming the path on failure; the
// temporary file is removed then.
void writeTextAtomically(const std::string& path, const std::string& text);

// The whole file; OSError naming the path on failure.
std::string readText(const std::string& path);

// json_format.Parse of the text of the file at `path` into `message`. Every way in which a
// damaged file fails is json_format.ParseError, naming the path where Parse itself would raise
// another kind (bytes that are not UTF-8, nesting deeper than the interpreter recurses, a number
// at the top); a JSON array where a message belongs, which Parse reads as an empty message, too.
// A positive `max_depth` is Parse's max_recursion_depth (messages nested in messages), else its
// default.
void parseMessageFile(const std::string& path, const std::string& text, py::handle message, long max_depth = 0);

}  // namespace halvorn::bind

namespace pybind11::detail {

template <>
struct type_caster<halvorn::bind::PathText> {
  PYBIND11_TYPE_CASTER(halvorn::bind::PathText, const_name("Union[str, os.PathLike[str]]"));

  bool load(handle src, bool convert) {
    object plain = halvorn::bind::fspath(src);
    make_caster<std::string> text;
    if (!text.load(plain, convert)) return false;
    value.text = cast_op<std::string&>(text);
    return true;
  }
  static handle cast(const halvorn::bind::PathText& src, return_value_policy policy, handle parent) {
    return make_caster<std::string>::cast(src.text, policy, parent);
  }
};

}  // namespace pybind11::detail
