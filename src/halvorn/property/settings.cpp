#include "property/settings.h"

#include <utility>

#include "property/property.h"

namespace halvorn::property {
namespace {

py::object keep(py::handle self, const char* attribute, py::handle made) {
  py::object registered = WithProperties::registerProperty(self, made);
  py::setattr(self, attribute, registered);
  return registered;
}

}  // namespace

py::object registerAccessorSetting(py::handle self, const char* attribute, const char* display_name, py::handle type,
                                   py::handle data, const char* getter, const char* setter, const char* units,
                                   const Bounds& bounds) {
  py::object made =
      propertyClass()(py::arg("_name") = display_name, py::arg("_type") = type, py::arg("_data") = data,
                      py::arg("_getter") = self.attr(getter),
                      py::arg("_setter") = setter ? py::object(self.attr(setter)) : py::object(py::none()),
                      py::arg("_units") = units, py::arg("_min") = bounds.lower, py::arg("_max") = bounds.upper);
  return keep(self, attribute, made);
}

py::object projectOptions(py::handle owner, const char* source, const char* lister) {
  static auto* ask = new py::object(py::cpp_function([](py::handle owner, py::str source, py::str lister) {
    return owner.attr("_project").attr(source)().attr(lister)();
  }, py::name("options"), py::arg("owner"), py::arg("source"), py::arg("lister")));  // outlives finalisation
  return py::module_::import("functools").attr("partial")(*ask, owner, source, lister);
}

void writeAllOrNone(const std::vector<Write>& writes) {
  std::vector<py::object> previous;
  previous.reserve(writes.size());
  try {
    for (const Write& write : writes) {
      py::object data = write.property.attr("_data");
      write.property(write.value);
      previous.push_back(std::move(data));
    }
  } catch (...) {
    for (size_t i = previous.size(); i-- > 0;) py::setattr(writes[i].property, "_data", previous[i]);
    throw;
  }
}

py::object registerInternalSetting(py::handle self, const char* attribute, const char* display_name, py::handle type,
                                   py::handle data, const char* units, const Bounds& bounds, py::handle options) {
  py::object made =
      propertyClass()(py::arg("_name") = display_name, py::arg("_type") = type, py::arg("_data") = data,
                      py::arg("_getter") = "internal", py::arg("_setter") = "internal", py::arg("_units") = units,
                      py::arg("_min") = bounds.lower, py::arg("_max") = bounds.upper, py::arg("_options") = options);
  return keep(self, attribute, made);
}

}  // namespace halvorn::property

namespace halvorn::property {

void registerSettings(py::handle self, const AccessorSettings& settings, const std::vector<py::handle>& values,
                      const std::vector<Bounds>& bounds) {
  py::module_ builtins = py::module_::import("builtins");
  for (size_t i = 0; i < settings.size(); ++i) {
    const AccessorSetting& s = settings[i];
    registerAccessorSetting(self, s.attribute, s.display_name, builtins.attr(s.type), values.at(i), s.getter, s.setter,
                            s.units, bounds.at(i));
  }
}

py::object settingsMessage(py::handle self, const AccessorSettings& settings, py::handle message_class) {
  py::dict fields;
  for (const AccessorSetting& s : settings) fields[s.field] = self.attr(s.getter)();
  return message_class(**fields);
}

void storeSettings(py::handle self, const AccessorSettings& settings, py::handle config) {
  std::vector<py::object> values;
  values.reserve(settings.size());
  for (const AccessorSetting& s : settings) values.push_back(config.attr(s.field));
  for (size_t i = 0; i < settings.size(); ++i) self.attr(settings[i].setter)(values[i]);
}

}  // namespace halvorn::property
