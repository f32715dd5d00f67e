#include "common/numpy.h"

#include <cstring>

#include "common/errors.h"

namespace halvorn::bind {

namespace {

using npy = py::detail::npy_api;

// numpy's ascontiguousarray and float64, looked up once (leaked on purpose: they outlive
// finalisation, as numpy() does).
py::handle ascontiguousarray() {
  static PyObject* f = py::object(numpy().attr("ascontiguousarray")).release().ptr();
  return f;
}

py::handle float64() {
  static PyObject* t = py::object(numpy().attr("float64")).release().ptr();
  return t;
}

// values as a C-ordered float64 array, through numpy itself so that its own error (ValueError,
// TypeError) reaches the caller; pybind11's ensure() would drop it.
py::array_t<double> asFloatArray(py::handle values) {
  py::object array = ascontiguousarray()(values, py::arg("dtype") = float64());
  return py::reinterpret_borrow<py::array_t<double>>(array);
}

// The numbers of a float64 ndarray (not a subclass) in native byte order, read where they are:
// the common case, and one numpy call cheaper than converting. false: the caller converts.
bool readFloat64Array(py::handle values, Eigen::Index n, double* out) {
  const npy& api = npy::get();
  if (Py_TYPE(values.ptr()) != api.PyArray_Type_) return false;
  const auto* proxy = py::detail::array_proxy(values.ptr());
  const auto* descr = py::detail::array_descriptor_proxy(proxy->descr);
  if (descr->type_num != npy::NPY_DOUBLE_ || descr->byteorder == '>') return false;
  // memcpy, as an array may be unaligned (a view into a byte buffer).
  if (proxy->flags & npy::NPY_ARRAY_C_CONTIGUOUS_) {
    std::memcpy(out, proxy->data, sizeof(double) * static_cast<size_t>(n));
    return true;
  }
  if (proxy->nd != 1) return false;
  for (Eigen::Index i = 0; i < n; ++i) std::memcpy(out + i, proxy->data + i * proxy->strides[0], sizeof(double));
  return true;
}

}  // namespace

py::module_& numpy() {
  static py::module_* np = new py::module_(py::module_::import("numpy"));  // leaked on purpose: outlives finalisation
  return *np;
}

Eigen::VectorXd readVector(py::handle values, Eigen::Index n) {
  Eigen::VectorXd out(n);
  // Fast paths for what callers pass most: float64 arrays and lists or tuples of numbers.
  if (py::isinstance<py::array>(values)) {
    auto array = py::reinterpret_borrow<py::array>(values);
    if (array.ndim() == 0) throw py::type_error("len() of unsized object");
    require(array.shape(0) == n && array.size() == n);
    if (readFloat64Array(array, n, out.data())) return out;
    py::array_t<double> as_double = asFloatArray(array);
    std::memcpy(out.data(), as_double.data(), sizeof(double) * static_cast<size_t>(n));
    return out;
  }
  require(itemCount(values) == n);
  if (PyList_Check(values.ptr()) || PyTuple_Check(values.ptr())) {
    auto seq = py::reinterpret_borrow<py::sequence>(values);
    bool plain = true;
    for (Eigen::Index i = 0; i < n && plain; ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(seq.ptr(), i);
      if (PyFloat_Check(item)) {
        out[i] = PyFloat_AS_DOUBLE(item);
      } else if (PyLong_Check(item)) {
        out[i] = PyLong_AsDouble(item);
        if (out[i] == -1.0 && PyErr_Occurred()) throw py::error_already_set();  // too large for a float
      } else {
        plain = false;
      }
    }
    if (plain) return out;
  }
  py::array_t<double> array = asFloatArray(values);
  require(array.size() == n);
  std::memcpy(out.data(), array.data(), sizeof(double) * static_cast<size_t>(n));
  return out;
}

Eigen::Vector3d readVector3(py::handle values) { return readVector(values, 3); }

py::ssize_t itemCount(py::handle values) {
  // A subclass's __len__ may answer anything; the items read are the ones stored.
  if (PyList_Check(values.ptr()) || PyTuple_Check(values.ptr())) return PySequence_Fast_GET_SIZE(values.ptr());
  return py::len(values);
}

Eigen::VectorXd readVectorX(py::handle values) {
  py::array_t<double> array = asFloatArray(values);
  require(array.ndim() <= 1);
  Eigen::VectorXd out(array.size());
  if (array.size() > 0) std::memcpy(out.data(), array.data(), sizeof(double) * static_cast<size_t>(array.size()));
  return out;
}

std::optional<Eigen::VectorXd> floatVector(py::handle values) {
  if (!py::isinstance<py::array>(values)) return std::nullopt;
  Eigen::VectorXd out;
  if (!readPlainFloats(values, [&](Py_ssize_t n) {
        out.resize(n);
        return out.data();
      }))
    return std::nullopt;
  return out;
}

Eigen::MatrixXd readMatrix(py::handle values, Eigen::Index rows, Eigen::Index cols) {
  py::array_t<double> array = asFloatArray(values);
  require(array.ndim() == 2 && array.shape(0) == rows && array.shape(1) == cols);
  Eigen::MatrixXd out(rows, cols);
  for (Eigen::Index r = 0; r < rows; ++r)
    for (Eigen::Index c = 0; c < cols; ++c) out(r, c) = array.at(r, c);
  return out;
}

py::array_t<double> newArray(const double* data, py::ssize_t n) {
  // Straight to numpy: py::array_t's constructor spends two allocations on shape and strides.
  const npy& api = npy::get();
  Py_intptr_t shape[1] = {n};
  PyObject* array = api.PyArray_NewFromDescr_(api.PyArray_Type_, api.PyArray_DescrFromType_(npy::NPY_DOUBLE_), 1,
                                              shape, nullptr, nullptr, 0, nullptr);
  if (!array) throw py::error_already_set();
  if (n > 0) std::memcpy(py::detail::array_proxy(array)->data, data, sizeof(double) * static_cast<size_t>(n));
  return py::reinterpret_steal<py::array_t<double>>(array);
}

py::array_t<double> newMatrixArray(const Eigen::Ref<const Eigen::MatrixXd>& m) {
  py::array_t<double> out({m.rows(), m.cols()});
  auto view = out.mutable_unchecked<2>();
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) view(r, c) = m(r, c);
  return out;
}

const double* data3(const py::array_t<double>& array) {
  // Raw fields: this runs several times per pose operation.
  const auto* proxy = py::detail::array_proxy(array.ptr());
  const auto* descr = py::detail::array_descriptor_proxy(proxy->descr);
  // A caller may reinterpret a handed-out array in place (dtype, strides); then the numbers shown
  // are no longer the ones stored, so refuse rather than read something else.
  constexpr int kNeeded = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
  require(descr->type_num == py::detail::npy_api::NPY_DOUBLE_ && descr->byteorder != '>' &&
          (proxy->flags & kNeeded) == kNeeded && array.size() == 3);
  return reinterpret_cast<const double*>(proxy->data);
}

bool overwriteUnshared(py::handle array, const double* values, py::ssize_t n) {
  using api = py::detail::npy_api;
  PyObject* obj = array.ptr();
  if (!obj || Py_REFCNT(obj) != 1 || Py_TYPE(obj) != api::get().PyArray_Type_) return false;
  // A weak reference sees the old array too: it must die with it, not show new numbers.
  const Py_ssize_t weak_offset = Py_TYPE(obj)->tp_weaklistoffset;
  if (weak_offset > 0 && *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + weak_offset)) return false;
  const auto* proxy = py::detail::array_proxy(obj);
  const auto* descr = py::detail::array_descriptor_proxy(proxy->descr);
  constexpr int kFresh = api::NPY_ARRAY_C_CONTIGUOUS_ | api::NPY_ARRAY_OWNDATA_ | api::NPY_ARRAY_ALIGNED_ |
                         api::NPY_ARRAY_WRITEABLE_;
  if (proxy->nd != 1 || proxy->dimensions[0] != n || proxy->base || (proxy->flags & kFresh) != kFresh ||
      descr->type_num != api::NPY_DOUBLE_ || descr->byteorder == '>')
    return false;
  if (n > 0) std::memcpy(proxy->data, values, sizeof(double) * static_cast<size_t>(n));
  return true;
}

py::array_t<double> copyToFloatArray(py::handle values) {
  static PyObject* array = py::object(numpy().attr("array")).release().ptr();  // leaked, as above
  return py::handle(array)(values, py::arg("dtype") = float64());
}

py::array_t<double> copyToFloatArrayFast(py::handle values) {
  py::array_t<double> out;
  if (readPlainFloats(values, [&](Py_ssize_t n) {
        out = py::array_t<double>(n);
        return out.mutable_data();
      }))
    return out;
  return copyToFloatArray(values);
}

}  // namespace halvorn::bind
