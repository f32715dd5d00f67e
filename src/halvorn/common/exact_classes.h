// The classes of ours in one family whose methods a hot path may run in C++: an object of exactly
// one of them has no override anywhere (a Python subclass of any of them may have).
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace halvorn::bind {

namespace py = pybind11;

class ExactClasses {
 public:
  // Bound classes live as long as the interpreter.
  void add(py::handle cls) { types_.push_back(reinterpret_cast<PyTypeObject*>(cls.ptr())); }
  bool has(py::handle obj) const {
    for (PyTypeObject* type : types_)
      if (Py_TYPE(obj.ptr()) == type) return true;
    return false;
  }

 private:
  std::vector<PyTypeObject*> types_;
};

}  // namespace halvorn::bind
