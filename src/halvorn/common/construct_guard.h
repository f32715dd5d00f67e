// Constructors that register the new object somewhere (a workspace's table, a project's
// variables) and must leave nothing behind when a later step raises.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <utility>
#include <vector>

namespace halvorn::bind {

namespace py = pybind11;

// Takes a half-built object out of wherever its constructor registered it. Must not raise.
using Withdraw = void (*)(py::handle self);

// Who objects register with while they are built: the keyword their constructors and factories
// take it by ("workspace", "project"; nullptr for none, and then no name either), and how a
// half-built one leaves it again (nullptr: it registers nowhere).
struct Owner {
  const char* keyword = nullptr;
  Withdraw withdraw = nullptr;
};

// Runs f and drops any error it raises: for clean-up that must not hide the error being handled.
template <class F>
void ignoringErrors(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (py::error_already_set&) {
  } catch (std::exception&) {
  }
}

// Runs the steps of a constructor; when one raises, withdraw(self) runs before the error passes on.
template <class Steps>
void constructOrWithdraw(py::handle self, Withdraw withdraw, Steps&& steps) {
  try {
    std::forward<Steps>(steps)();
  } catch (...) {
    withdraw(self);
    throw;
  }
}

// Runs a rebuild of obj; when it raises, the attributes `names` of obj get back the very objects
// they held before (one that was absent is absent again), so the previous content stays as it was
// and what the rebuild made is dropped.
template <class Names, class Build>
void restoreAttributesOnError(py::handle obj, const Names& names, Build&& build) {
  std::vector<std::pair<const char*, py::object>> previous;  // a null object for an absent attribute
  for (const char* name : names) {
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (!value) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
      PyErr_Clear();
    }
    previous.emplace_back(name, py::reinterpret_steal<py::object>(value));
  }
  try {
    std::forward<Build>(build)();
  } catch (...) {
    // Every attribute is put back even when one refuses: the error that passes on is the rebuild's.
    for (const auto& [name, value] : previous)
      ignoringErrors([&, name = name, value = value] {
        if (value)
          py::setattr(obj, name, value);
        else if (py::hasattr(obj, name))
          py::delattr(obj, name);
      });
    throw;
  }
}

// Gives every Python subclass of cls the same: its own __init__ is wrapped (keeping its signature
// and help) so that an error withdraws the object before it passes on.
void guardSubclassConstructors(py::handle cls, Withdraw withdraw);

}  // namespace halvorn::bind
