/*
 * Sets a Python exception as pending, then throws error_already_set, which takes it over and
 * carries it through C++ back to Python.
 */
#include "common/errors.h"

namespace halvorn::bind {

void raiseAssertion() {
  PyErr_SetNone(PyExc_AssertionError);
  throw py::error_already_set();
}

void raiseNotImplemented() {
  PyErr_SetNone(PyExc_NotImplementedError);
  throw py::error_already_set();
}

void raise(PyObject* kind, const std::string& text) {
  PyErr_SetString(kind, text.c_str());
  throw py::error_already_set();
}

void raiseKeyError(py::handle key) {
  PyErr_SetObject(PyExc_KeyError, key.ptr());
  throw py::error_already_set();
}

void raiseFrom(py::error_already_set& cause, PyObject* kind, const std::string& text) {
  // The cause must be pending again, because raise_from chains the new error to the pending one.
  cause.restore();
  py::raise_from(kind, text.c_str());
  throw py::error_already_set();
}

}  // namespace halvorn::bind
