// numpy arrays in and out of the bindings.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <cstring>
#include <optional>

namespace halvorn::bind {

namespace py = pybind11;

// The numbers of an array-like of exactly n entries (list, tuple, numpy array of any numeric
// dtype). A length other than n raises AssertionError; an object without a length raises the
// interpreter's TypeError.
Eigen::VectorXd readVector(py::handle values, Eigen::Index n);
Eigen::Vector3d readVector3(py::handle values);
// len(values), except that a list or tuple gives the number of items it holds, whatever its
// class's __len__ answers.
py::ssize_t itemCount(py::handle values);
// Any length, one-dimensional after conversion.
Eigen::VectorXd readVectorX(py::handle values);
// The numbers of a one-dimensional float64 array without a numpy call, or nothing for any other
// object (which the general readers take).
std::optional<Eigen::VectorXd> floatVector(py::handle values);

// Copies a plain vector of floats without numpy into the buffer reserve(n) hands out: a list or
// tuple of floats (exactly float), or a native float64 array of one dimension; these are what
// numpy's conversion would take to the same numbers. False for anything else (the caller then goes
// through numpy), possibly after reserve was called.
template <class Reserve>
bool readPlainFloats(py::handle values, Reserve&& reserve) {
  PyObject* obj = values.ptr();
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(obj);
    PyObject** items = PySequence_Fast_ITEMS(obj);
    double* out = reserve(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (!PyFloat_CheckExact(items[i])) return false;
      out[i] = PyFloat_AS_DOUBLE(items[i]);
    }
    return true;
  }
  if (!py::isinstance<py::array>(values)) return false;
  const auto* proxy = py::detail::array_proxy(obj);
  const auto* descr = py::detail::array_descriptor_proxy(proxy->descr);
  if (proxy->nd != 1 || descr->type_num != py::detail::npy_api::NPY_DOUBLE_ || descr->byteorder == '>') return false;
  const Py_ssize_t n = proxy->dimensions[0], stride = proxy->strides[0];
  double* out = reserve(n);
  for (Py_ssize_t i = 0; i < n; ++i) std::memcpy(out + i, proxy->data + i * stride, sizeof(double));
  return true;
}
// A (rows, cols) array-like; another shape raises AssertionError.
Eigen::MatrixXd readMatrix(py::handle values, Eigen::Index rows, Eigen::Index cols);

py::array_t<double> newArray(const double* data, py::ssize_t n);
inline py::array_t<double> newArray(const Eigen::Ref<const Eigen::VectorXd>& v) {
  return newArray(v.data(), v.size());
}
// A new C-ordered float64 array of a matrix.
py::array_t<double> newMatrixArray(const Eigen::Ref<const Eigen::MatrixXd>& m);

// The three doubles of an array this library made (C-contiguous float64 of 3). Raises
// AssertionError if a caller reinterpreted it in place to another size.
const double* data3(const py::array_t<double>& array);

// Writes n doubles into `array` when no one but its single holder can see the change: a plain
// float64 vector of n entries (exactly numpy's array type, owning its data, writeable, as np.array
// makes it) whose only reference is that holder's, with no weak reference. Then a setter that would
// replace the array by a new one with these numbers may write into it instead, and no caller can
// tell. False otherwise, with nothing written.
bool overwriteUnshared(py::handle array, const double* values, py::ssize_t n);

// np.array(values, dtype=float) as a new 1-D array, whatever its length.
py::array_t<double> copyToFloatArray(py::handle values);
// The same, made without calling numpy for what hot paths pass: a one-dimensional float64 array
// or a list or tuple of floats.
py::array_t<double> copyToFloatArrayFast(py::handle values);

py::module_& numpy();

}  // namespace halvorn::bind
