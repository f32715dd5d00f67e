#include "common/files.h"

#include <pybind11/pybind11.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "common/errors.h"

namespace halvorn::bind {
namespace {

py::module_& osPath() {
  static auto* path = new py::module_(py::module_::import("os.path"));  // outlives finalisation
  return *path;
}

[[noreturn]] void raiseOsError(int error, const std::string& path) {
  errno = error;
  PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  throw py::error_already_set();
}

mode_t defaultMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The file that a chain of symbolic links ends at (path itself when it is none), which need not
// exist yet: renaming over the link itself would replace it and leave its target as it was.
std::string linkTarget(const std::string& path) {
  std::string at = path;
  for (int hops = 0;; ++hops) {
    struct stat info;
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    if (hops == 40) raiseOsError(ELOOP, path);  // the kernel's own limit
    std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) raiseOsError(errno, path);
    if (static_cast<size_t>(n) >= target.size()) raiseOsError(ENAMETOOLONG, path);  // changed meanwhile
    std::string next(target.data(), static_cast<size_t>(n));
    const std::string::size_type slash = at.rfind('/');
    if (!next.empty() && next[0] != '/' && slash != std::string::npos) next = at.substr(0, slash + 1) + next;
    at = next;
  }
}

// A new file ".halvorn-" plus six random letters in the folder `dir`, made with O_EXCL and mode
// 0600 as mkstemp makes its files; its name goes to `name`. The name is short whatever the
// target's: one made from the target's name would not fit when that name is near the folder's
// length limit. -1 with errno set on failure.
int createTemporary(int dir, std::string& name) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned long long counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char noise[6];
    // No descriptor is needed for the noise, so a process out of descriptors fails at the file
    // itself, with its own error.
    if (::getrandom(noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      unsigned long long mix = static_cast<unsigned long long>(::getpid()) * 0x9E3779B97F4A7C15ULL ^
                               static_cast<unsigned long long>(now) ^ ++counter * 0xBF58476D1CE4E5B9ULL;
      for (unsigned char& byte : noise) {
        byte = static_cast<unsigned char>(mix);
        mix >>= 8;
      }
    }
    name = ".halvorn-";
    for (unsigned char byte : noise) name += kLetters[byte % (sizeof kLetters - 1)];
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

py::object fspath(py::handle path) {
  // os.fspath's own test (a __fspath__ on the type), which str and bytes pass as themselves.
  if (!PyUnicode_Check(path.ptr()) && !PyBytes_Check(path.ptr()) &&
      py::hasattr(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(path.ptr()))), "__fspath__")) {
    PyObject* plain = PyOS_FSPath(path.ptr());
    if (!plain) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(plain);
  }
  return py::reinterpret_borrow<py::object>(path);
}

bool pathExists(py::handle path) {
  // A text path answered without the Python call: what os.path.exists does with it (stat, with
  // the file-system encoding; a text it cannot encode or with a NUL in it exists nowhere).
  if (PyUnicode_CheckExact(path.ptr())) {
    PyObject* encoded = PyUnicode_EncodeFSDefault(path.ptr());
    if (!encoded) {
      PyErr_Clear();
      return false;
    }
    const py::object bytes = py::reinterpret_steal<py::object>(encoded);
    const char* text = PyBytes_AS_STRING(encoded);
    if (std::strlen(text) != static_cast<size_t>(PyBytes_GET_SIZE(encoded))) return false;
    struct stat info;
    return ::stat(text, &info) == 0;
  }
  return osPath().attr("exists")(path).cast<bool>();
}

bool hasExtension(py::handle file, const char* constant) {
  const std::string name = py::str(file.attr("lower")());
  const std::string ext = py::module_::import("halvorn.constants").attr(constant).cast<std::string>();
  return name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

void writeTextAtomically(const std::string& path, const std::string& text) {
  const std::string target = linkTarget(path);
  const std::string::size_type slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Everything happens relative to the folder: neither the target's length nor a rename of a
  // folder above it meanwhile can make the temporary file land elsewhere.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) raiseOsError(errno, path);
  std::string temp;
  const int fd = createTemporary(dir, temp);
  if (fd < 0) {
    const int error = errno;
    ::close(dir);
    raiseOsError(error, path);
  }
  struct stat existing;
  const mode_t mode = ::fstatat(dir, base.c_str(), &existing, 0) == 0 ? (existing.st_mode & 07777) : defaultMode();
  const char* data = text.data();
  size_t left = text.size();
  int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
  while (!error && left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
    } else {
      data += written;
      left -= static_cast<size_t>(written);
    }
  }
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::renameat(dir, temp.c_str(), dir, base.c_str()) != 0) error = errno;
  if (error) ::unlinkat(dir, temp.c_str(), 0);
  ::close(dir);
  if (error) raiseOsError(error, path);
}

std::string readText(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) raiseOsError(errno, path);
  if (S_ISDIR(info.st_mode)) raiseOsError(EISDIR, path);
  std::ifstream in(path, std::ios::binary);
  if (!in) raiseOsError(errno ? errno : ENOENT, path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) raiseOsError(EIO, path);
  return text.str();
}

namespace {

py::module_& jsonFormat() {
  static auto* module = new py::module_(py::module_::import("google.protobuf.json_format"));  // outlives finalisation
  return *module;
}

[[noreturn]] void raiseParseError(const std::string& path, const std::string& reason) {
  raise(jsonFormat().attr("ParseError").ptr(), "Cannot parse '" + path + "': " + reason);
}

// The first value found where a message belongs that is not a JSON object, as "where: what", or
// an empty text. Parse has already refused everything else of the wrong kind.
std::string misplacedValue(py::handle root, py::handle root_descriptor) {
  const py::object dict_type = py::type::of(py::dict());
  const py::object list_type = py::type::of(py::list());
  std::vector<std::pair<py::object, py::object>> pending{{py::reinterpret_borrow<py::object>(root),
                                                          py::reinterpret_borrow<py::object>(root_descriptor)}};
  while (!pending.empty()) {
    auto [value, descriptor] = std::move(pending.back());
    pending.pop_back();
    if (!py::isinstance(value, dict_type))
      return py::str(descriptor.attr("full_name")).cast<std::string>() + ": " +
             py::str(py::type::of(value).attr("__name__")).cast<std::string>() + " instead of an object";
    py::object by_json_name = descriptor.attr("fields_by_camelcase_name");
    py::object by_name = descriptor.attr("fields_by_name");
    for (auto item : py::reinterpret_borrow<py::dict>(value)) {
      py::object field = by_json_name.attr("get")(item.first);
      if (field.is_none()) field = by_name.attr("get")(item.first);
      if (field.is_none() || field.attr("message_type").is_none() || item.second.is_none()) continue;
      py::object type = field.attr("message_type");
      if (field.attr("label").equal(field.attr("LABEL_REPEATED"))) {
        if (!py::isinstance(item.second, list_type)) continue;
        for (py::handle entry : item.second) pending.emplace_back(py::reinterpret_borrow<py::object>(entry), type);
      } else {
        pending.emplace_back(py::reinterpret_borrow<py::object>(item.second), type);
      }
    }
  }
  return {};
}

}  // namespace

void parseMessageFile(const std::string& path, const std::string& text, py::handle message, long max_depth) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  if (!decoded) {
    py::error_already_set cause;
    raiseFrom(cause, jsonFormat().attr("ParseError").ptr(), "Cannot parse '" + path + "': not UTF-8 text");
  }
  py::str unicode = py::reinterpret_steal<py::str>(decoded);
  try {
    if (max_depth > 0)
      jsonFormat().attr("Parse")(unicode, message, py::arg("max_recursion_depth") = max_depth);
    else
      jsonFormat().attr("Parse")(unicode, message);
  } catch (py::error_already_set& e) {
    // The JSON decoder's recursion limit, and ParseDict's iteration over a number at the top.
    if (!e.matches(PyExc_RecursionError) && !e.matches(PyExc_TypeError)) throw;
    raiseFrom(e, jsonFormat().attr("ParseError").ptr(),
              "Cannot parse '" + path + "': " + (e.matches(PyExc_RecursionError) ? "nested too deeply" : "not a message"));
  }
  // Only a file Parse took is read again, for the shape of its values.
  py::object loaded = py::module_::import("json").attr("loads")(unicode);
  const std::string misplaced = misplacedValue(loaded, message.attr("DESCRIPTOR"));
  if (!misplaced.empty()) raiseParseError(path, misplaced);
}

}  // namespace halvorn::bind
