/*
 * Tests values against inclusive bounds and estimates derivatives of a Python function by finite
 * differences. Both bound tests share isWithin, which picks one of three routes: a plain Python
 * comparison for two numbers, a direct loop for float64 arrays, or numpy's element-wise comparison
 * for the remaining arrays and lists. The Jacobian does not use the bound tests; it calls the
 * function twice for each element of its input.
 */
#include "math/bounds_jacobian.h"

#include <algorithm>

#include "common/errors.h"
#include "common/numpy.h"
#include "common/shown.h"

namespace halvorn::math {
namespace {

// Allocated once and never freed: a static py::object would drop its reference after the
// interpreter has gone.
py::handle numberClass() {
  static py::object* cls = new py::object(py::module_::import("numbers").attr("Number"));
  return *cls;
}

// Numpy's numeric scalars count too, since numpy registers them with the numbers classes.
bool isNumber(py::handle x) { return py::isinstance(x, numberClass()); }
// Tuples are not included, so a tuple as value or bound ends in the ValueError of isWithin.
bool isArrayKind(py::handle x) { return py::isinstance<py::array>(x) || PyList_Check(x.ptr()); }

// `op` must be Py_GE or Py_LE: the float64 loop treats anything other than Py_GE as <=.
bool isWithin(py::handle value, py::handle bound, int op) {
  if (isNumber(value) && isNumber(bound)) {
    // A null result means a Python error is pending, for example the TypeError for ordering
    // complex numbers.
    py::object result = py::reinterpret_steal<py::object>(PyObject_RichCompare(value.ptr(), bound.ptr(), op));
    if (!result) throw py::error_already_set();
    return py::bool_(result);
  }
  // A plain number against an array or list bound does not enter here and is refused at the end.
  if (isArrayKind(value) && (isNumber(bound) || isArrayKind(bound))) {
    // Property writes of joint vectors test this on every write: float64 arrays against a plain
    // number or a float64 array of the same shape are compared here, NaN never within.
    if (py::isinstance<py::array_t<double>>(value) && (PyFloat_Check(bound.ptr()) || PyLong_Check(bound.ptr()) ||
                                                       py::isinstance<py::array_t<double>>(bound))) {
      // The c_style flag gives contiguous data, which the flat indexing below relies on; a strided
      // view is copied for it.
      auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
      const bool scalar = !py::isinstance<py::array>(bound);
      py::array_t<double> bounds;
      if (!scalar) bounds = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(bound);
      // The number of dimensions is compared first, so std::equal does not read past the shorter
      // shape. Shapes that differ, such as (6,) against (1,), are left to numpy's broadcasting.
      const bool same_shape = scalar || (bounds && bounds.ndim() == values.ndim() &&
                                         std::equal(values.shape(), values.shape() + values.ndim(), bounds.shape()));
      if (values && same_shape) {
        const double limit = scalar ? py::cast<double>(bound) : 0.0;
        const double* v = values.data();
        const double* b = scalar ? nullptr : bounds.data();
        for (py::ssize_t i = 0; i < values.size(); ++i) {
          const double against = scalar ? limit : b[i];
          // Written as a negated comparison because NaN makes both >= and <= false; testing v[i] <
          // against would let NaN pass. For [0.1, 0.5] with upper bound 0.4, 0.1 passes and 0.5
          // returns false.
          if (!(op == Py_GE ? v[i] >= against : v[i] <= against)) return false;
        }
        // An empty array gets here without a comparison and counts as within, as numpy's all does.
        return true;
      }
      PyErr_Clear();
    }
    // Two Python lists would compare lexicographically: [1, 5] <= [2, 3] is true as lists, but
    // false element by element because 5 > 3.
    py::object array = bind::numpy().attr("array")(value);
    py::object compared = py::reinterpret_steal<py::object>(PyObject_RichCompare(array.ptr(), bound.ptr(), op));
    if (!compared) throw py::error_already_set();
    return py::bool_(bind::numpy().attr("all")(compared));
  }
  bind::raiseValueError("Bounds not supported for Value " + std::string(py::str(py::type::of(value))) +
                        " and Bound " + std::string(py::str(py::type::of(bound))));
}

}  // namespace

bool isWithinLower(py::handle value, py::handle lower) { return isWithin(value, lower, Py_GE); }
bool isWithinUpper(py::handle value, py::handle upper) { return isWithin(value, upper, Py_LE); }

// Each partial derivative is (f(u + du) - f(u - du)) / (2 du) with one element of u shifted. For
// f(x) = x * x at u = [3] and du = 0.001 this is (9.006001 - 8.994001) / 0.002 = 6. A du of zero
// gives no usable quotient.
py::object numericalJacobian(py::handle f, py::handle u, double du) {
  const py::ssize_t n = py::len(u);
  py::list rows;
  for (py::ssize_t i = 0; i < n; ++i) {
    // Points as float arrays: an integer u would otherwise swallow the step.
    py::array_t<double> forward = bind::copyToFloatArray(u);
    py::array_t<double> backward = bind::copyToFloatArray(u);
    // Indexing with a single index requires u to be one-dimensional; otherwise pybind11 raises an
    // index error.
    forward.mutable_at(i) += du;
    backward.mutable_at(i) -= du;
    py::object at_forward = f(forward);
    py::object at_backward = f(backward);
    // The results of f must support subtraction, as numbers and numpy arrays do; plain lists raise
    // TypeError here.
    py::object difference = py::reinterpret_steal<py::object>(PyNumber_Subtract(at_forward.ptr(), at_backward.ptr()));
    if (!difference) throw py::error_already_set();
    rows.append(difference / py::float_(2.0) / py::float_(du));
  }
  // Row i holds the derivatives by u[i], so the transpose puts outputs in rows and inputs in
  // columns. When f returns a plain number the array is one-dimensional and the transpose leaves
  // it as it is.
  return bind::numpy().attr("array")(rows).attr("T");
}

void bindModule(py::module_& m) {
  m.doc() = "Inclusive bound tests of property values and the numerical Jacobian.";
  m.attr("_ARRAY") = py::make_tuple(bind::numpy().attr("ndarray"), py::module_::import("builtins").attr("list"));
  m.def("_isWithinLower", shown::as<bool(py::object, py::object)>(&isWithinLower), py::arg("value"), py::arg("lower"),
        "Whether value is at or above lower; arrays and lists element-wise, all elements.");
  m.def("_isWithinUpper", shown::as<bool(py::object, py::object)>(&isWithinUpper), py::arg("value"), py::arg("upper"),
        "Whether value is at or below upper; arrays and lists element-wise, all elements.");
  m.def("_numericalJacobian",
        shown::as<shown::ArrayLike(shown::ArrayFunction, shown::ArrayLike, double)>(&numericalJacobian), py::arg("f"),
        py::arg("u"), py::arg("du") = 0.001,
        "Central-difference Jacobian of f at u: one row per output of f, one column per element of u.");
}

}  // namespace halvorn::math
