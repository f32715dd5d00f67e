/*
 * Binds the base class of named objects, whose properties live in a dict on the object itself, and
 * two protocol classes whose methods do nothing but raise. init has to run before anything is
 * registered, since it creates that dict. C++ code registers by calling the object's own _register
 * method, which files the property under its display name and hands it back. The look-up methods
 * read the same dict.
 */
#include "common/errors.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "property/property.h"

namespace halvorn::property {
namespace {

using bind::raiseNotImplemented;

py::object registry(py::handle self) { return self.attr("_property_registry"); }

}  // namespace

// A new dict for each object, so no two share a registry. Running it again on the same object
// starts from an empty registry and drops the earlier properties.
void WithProperties::init(py::handle self, py::handle name) {
  py::setattr(self, "_property_registry", py::dict());
  py::setattr(self, "_name", name);
}

py::object WithProperties::registerProperty(py::handle self, py::handle property) {
  return bind::callMethod(self, "_register", property);
}

void bindWithProperties(py::module_& m) {
  bind::ModelClass<WithProperties>(
      m, "WithProperties",
      "Base of every named model object: its name, its kind (the class name) and its properties by display name.")
      .init([](py::object self, shown::Str name) { WithProperties::init(self, name); }, py::arg("name"),
            "An object called name (kept exactly as given), with no properties yet.")
      .getter<shown::Str>("name", "_name", "The object's name.")
      .def(
          "type", [](py::object self) -> shown::Str { return py::type::of(self).attr("__name__"); },
          "The name of the object's own, most derived class.")
      .def(
          "getProperty", [](py::object self, shown::Str name) -> shown::Property { return registry(self)[name]; },
          py::arg("name"), "The property registered under this display name; KeyError(name) if there is none.")
      .getter<shown::Dict<shown::Str, shown::Property>>(
          "getProperties", "_property_registry",
          "The registry itself (not a copy): display name to property, in order of first registration.")
      .def(
          "_register",
          [](py::object self, shown::Property property) -> shown::Property {
            // A display name registered again keeps its place: dicts replace values in place.
            registry(self)[property.attr("name")] = property;
            // registerProperty passes this on, and callers that keep the property as an attribute
            // rely on it.
            return property;
          },
          py::arg("property"), "Store the property under its display name and return it.");

  // There is no fallback: a class that takes part has to override both methods, or calling them
  // raises.
  bind::ModelClass<WithConfig>(m, "_WithConfig", "The configuration protocol: _getConfig and _setConfig.")
      .init([](py::object) {})
      .def(
          "_getConfig", [](py::object) -> shown::Message { raiseNotImplemented(); },
          "The object's configuration message.")
      .def(
          "_setConfig", [](py::object, py::object) { raiseNotImplemented(); }, py::arg("config"),
          "Apply a configuration message.");

  bind::ModelClass<WithState>(m, "_WithState", "The state protocol: _getState and _setState.")
      .init([](py::object) {})
      .def(
          "_getState", [](py::object) -> shown::Message { raiseNotImplemented(); }, "The object's state message.")
      .def(
          "_setState", [](py::object, py::object) { raiseNotImplemented(); }, py::arg("state"),
          "Apply a state message.");
}

}  // namespace halvorn::property
