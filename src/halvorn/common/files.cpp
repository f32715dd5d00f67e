#include "common/files.h"

#include <pybind11/pybind11.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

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

}  // namespace

bool pathExists(py::handle path) { return osPath().attr("exists")(path).cast<bool>(); }

bool hasObjectExtension(py::handle file) {
  const std::string name = py::str(file.attr("lower")());
  const std::string ext = py::module_::import("halvorn.constants").attr("HV_OBJECT_FILE_EXT").cast<std::string>();
  return name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

void writeTextAtomically(const std::string& path, const std::string& text) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp_name = folder + (folder.back() == '/' ? "" : "/") + "." + base + ".XXXXXX";
  std::vector<char> temp(temp_name.begin(), temp_name.end());
  temp.push_back('\0');
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) raiseOsError(errno, path);
  struct stat existing;
  const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : defaultMode();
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
  if (!error && std::rename(temp.data(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.data());
    raiseOsError(error, path);
  }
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

}  // namespace halvorn::bind
