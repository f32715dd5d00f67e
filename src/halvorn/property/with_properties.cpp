#include "common/pyobject.h"
#include "property/property.h"

namespace halvorn::property {
namespace {

[[noreturn]] void notImplemented() {
  PyErr_SetNone(PyExc_NotImplementedError);
  throw py::error_already_set();
}

py::object registry(py::handle self) { return self.attr("_property_registry"); }

}  // namespace

void WithProperties::init(py::handle self, py::handle name) {
  py::setattr(self, "_property_registry", py::dict());
  py::setattr(self, "_name", name);
}

py::object WithProperties::registerProperty(py::handle self, py::handle property) {
  return bind::callMethod(self, "_register", property);
}

void bindWithProperties(py::module_& m) {
  py::class_<WithProperties> with_properties(
      m, "WithProperties", py::dynamic_attr(),
      "Base of every named model object: its name, its kind (the class name) and its properties by display name.");
  with_properties.def(py::init<>());
  bind::defineInit(
      with_properties, [](py::object self, py::object name) { WithProperties::init(self, name); }, py::arg("name"),
      "An object called name (kept exactly as given), with no properties yet.");
  with_properties
      .def(
          "name", [](py::object self) { return self.attr("_name"); }, "The object's name.")
      .def(
          "type", [](py::object self) { return py::type::of(self).attr("__name__"); },
          "The name of the object's own, most derived class.")
      .def(
          "getProperty", [](py::object self, py::object name) -> py::object { return registry(self)[name]; },
          py::arg("name"), "The property registered under this display name; KeyError(name) if there is none.")
      .def(
          "getProperties", [](py::object self) { return registry(self); },
          "The registry itself (not a copy): display name to property, in order of first registration.")
      .def(
          "_register",
          [](py::object self, py::object property) {
            // A display name registered again keeps its place: dicts replace values in place.
            registry(self)[property.attr("name")] = property;
            return property;
          },
          py::arg("property"), "Store the property under its display name and return it.");

  py::class_<WithConfig> with_config(m, "_WithConfig", py::dynamic_attr(),
                                     "The configuration protocol: _getConfig and _setConfig.");
  with_config.def(py::init<>());
  bind::defineInit(with_config, [](py::object) {});
  with_config
      .def(
          "_getConfig", [](py::object) { notImplemented(); }, "The object's configuration message.")
      .def(
          "_setConfig", [](py::object, py::object) { notImplemented(); }, py::arg("config"),
          "Apply a configuration message.");

  py::class_<WithState> with_state(m, "_WithState", py::dynamic_attr(), "The state protocol: _getState and _setState.");
  with_state.def(py::init<>());
  bind::defineInit(with_state, [](py::object) {});
  with_state
      .def(
          "_getState", [](py::object) { notImplemented(); }, "The object's state message.")
      .def(
          "_setState", [](py::object, py::object) { notImplemented(); }, py::arg("state"), "Apply a state message.");
}

}  // namespace halvorn::property
