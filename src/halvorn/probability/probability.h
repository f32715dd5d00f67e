// Distributions over vectors of numbers that target generators draw joint positions from: a fixed
// vector, independent uniform draws and independent normal draws, element by element.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"
#include "property/property.h"

namespace halvorn::probability {

namespace py = pybind11;

// State in the instance __dict__: the name, the registry and one property per vector.
struct Distribution : property::WithProperties, property::WithConfig {};
struct Deterministic : Distribution {};
struct Uniform : Distribution {};
struct Gaussian : Distribution {};

// What target generators use, as Distribution's own operations: the class, a Deterministic of
// value, the wrapping message of any distribution, and the factory over that message.
py::object distributionClass();
py::object newDeterministic(py::handle value);
py::object distributionConfig(py::handle distribution);
py::object createFromConfig(py::handle config);

// What np.random.uniform(low, high) draws for n pairs of bounds, drawn without the Python call:
// the same numbers from numpy's global generator, in the same order, so np.random.seed repeats
// them. False, drawing nothing, when numpy.random.uniform is not the legacy generator's own method
// (patched, or another generator's) or a range high - low is not finite; the caller then calls
// numpy, which draws or raises as it always does.
bool drawUniform(const double* low, const double* high, double* out, Py_ssize_t n);

// distribution.sample(): for exactly a Deterministic its value, for exactly a Uniform its draw,
// without the Python call; anything else is asked through its own method.
py::object sample(py::handle distribution);

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::probability
