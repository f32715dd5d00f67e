// Typed, bounded settings of model objects, the named-object base and the configuration and state
// protocol that every model class takes as bases.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"

namespace halvorn::property {

namespace py = pybind11;

// The ten fields of a property live in the instance __dict__ (common/record.h): they may hold
// bound methods and closures of the owner, which the garbage collector must see.
struct Property {};

// The property class, for C++ owners that make their settings.
py::object propertyClass();
// Reading and writing a property by its rules (the same as calling it from Python).
py::object readValue(py::handle property);
void writeValue(py::handle property, py::handle value);
// owner.<attribute>(): the value of a setting as calling its property gives it, read without the
// call for exactly a Property (hot paths that read settings per draw).
py::object settingValue(py::handle owner, const char* attribute);
// property._data, read without the attribute protocol for exactly a Property.
py::object storedData(py::handle property);

// The run-time type check of a write: typeguard's check_type, plus the typing forms that the
// installed typeguard gets wrong (PEP 604 unions, Literal, Sequence and Set forms). Raises the
// checker's TypeError on a mismatch.
void checkType(py::handle value, py::handle declared);

// Base of every named model object. Its name and property registry live in the instance __dict__.
struct WithProperties {
  // The constructor's body: a new empty registry, then the name. C++ subclasses call it from their
  // own constructor body with their Python instance.
  static void init(py::handle self, py::handle name);
  // Registers through the owner's own _register, so an override is respected; returns the property.
  static py::object registerProperty(py::handle self, py::handle property);
};

// The configuration and state protocol: no data; every operation of the bases raises
// NotImplementedError.
struct WithConfig {};
struct WithState {};

void bindProperty(py::module_& m);
void bindWithProperties(py::module_& m);
HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::property
