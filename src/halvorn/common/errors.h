// Raising the Python exception kinds that the API documents, with their texts.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace halvorn::bind {

namespace py = pybind11;

// AssertionError without text. Guards lengths, shapes and indices, so it is raised whatever the
// interpreter's optimisation level.
[[noreturn]] void raiseAssertion();
inline void require(bool condition) {
  if (!condition) raiseAssertion();
}

[[noreturn]] void raise(PyObject* kind, const std::string& text);
[[noreturn]] inline void raiseValueError(const std::string& text) { raise(PyExc_ValueError, text); }
[[noreturn]] inline void raiseTypeError(const std::string& text) { raise(PyExc_TypeError, text); }
[[noreturn]] inline void raiseRuntimeError(const std::string& text) { raise(PyExc_RuntimeError, text); }
[[noreturn]] inline void raiseNameError(const std::string& text) { raise(PyExc_NameError, text); }
[[noreturn]] inline void raiseNotImplemented(const std::string& text) { raise(PyExc_NotImplementedError, text); }
// NotImplementedError without text: what the protocol bases raise for an operation a class lacks.
[[noreturn]] void raiseNotImplemented();
// KeyError(key): the key object itself is the argument, as a dict lookup gives it.
[[noreturn]] void raiseKeyError(py::handle key);

// Raises `kind` with `text`, chained to the exception being handled (its __context__).
[[noreturn]] void raiseFrom(py::error_already_set& cause, PyObject* kind, const std::string& text);

}  // namespace halvorn::bind
