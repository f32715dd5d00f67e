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

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::probability
