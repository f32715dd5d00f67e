/*
 * Makes Property objects for an owner, registers them through it and keeps each one as an
 * attribute, then moves their values in and out in bulk. Both register functions end in keep. The
 * table-driven functions at the end find accessors on the owner by name, so one table row serves
 * registration, message building and loading alike. Initial values and values stored through the
 * setters skip the checks, while writeAllOrNone calls the property itself and undoes its writes on
 * failure.
 */
#include "property/settings.h"

#include <utility>

#include "property/property.h"

namespace halvorn::property {
namespace {

// What _register returns is stored and returned, not made itself, so an owner whose _register
// hands back another object gets that one as its attribute.
py::object keep(py::handle self, const char* attribute, py::handle made) {
  py::object registered = WithProperties::registerProperty(self, made);
  py::setattr(self, attribute, registered);
  return registered;
}

}  // namespace

py::object registerAccessorSetting(py::handle self, const char* attribute, const char* display_name, py::handle type,
                                   py::handle data, const char* getter, const char* setter, const char* units,
                                   const Bounds& bounds) {
  // The fields by position, in the record's order: no keyword table to build and match.
  py::object get = self.attr(getter);
  py::object set = setter ? py::object(self.attr(setter)) : py::object(py::none());
  py::object made = propertyClass()(display_name, type, data, get, set, units, bounds.lower, bounds.upper);
  return keep(self, attribute, made);
}

void writeAllOrNone(const std::vector<Write>& writes) {
  writeAllOrNone(writes.size(), [&writes](size_t i) { return writes[i]; });
}

void writeAllOrNone(size_t count, const std::function<Write(size_t)>& next) {
  std::vector<Write> written;  // each property with the data it held before
  // Room for all of them up front, so recording a write that has already taken effect needs no new
  // memory.
  written.reserve(count);
  try {
    for (size_t i = 0; i < count; ++i) {
      Write write = next(i);
      // Read before the call below replaces it. A property that raises is not in the list yet, so
      // only the ones before it are restored.
      py::object data = write.property.attr("_data");
      write.property(write.value);
      written.push_back({std::move(write.property), std::move(data)});
    }
  } catch (...) {
    // Backwards, so a property written twice ends with its oldest data: holding 1 and given 2 then
    // 3, it goes back to 2 and then to 1.
    for (size_t i = written.size(); i-- > 0;) py::setattr(written[i].property, "_data", written[i].value);
    throw;
  }
}

py::object packageConstant(const char* name) {
  static py::handle constants = py::module_::import("halvorn.constants").release();  // lives with the interpreter
  return constants.attr(name);
}

Bounds constantBounds(const std::string& suffix) {
  return {packageConstant(("PROP_MIN_" + suffix).c_str()), packageConstant(("PROP_MAX_" + suffix).c_str())};
}

py::object registerInternalSetting(py::handle self, const char* attribute, const char* display_name, py::handle type,
                                   py::handle data, const char* units, const Bounds& bounds, py::handle options) {
  py::object made =
      propertyClass()(py::arg("_name") = display_name, py::arg("_type") = type, py::arg("_data") = data,
                      py::arg("_getter") = "internal", py::arg("_setter") = "internal", py::arg("_units") = units,
                      py::arg("_min") = bounds.lower, py::arg("_max") = bounds.upper, py::arg("_options") = options);
  return keep(self, attribute, made);
}

void registerSettings(py::handle self, const AccessorSettings& settings, const std::vector<py::handle>& values,
                      const std::vector<Bounds>& bounds) {
  py::module_ builtins = py::module_::import("builtins");
  for (size_t i = 0; i < settings.size(); ++i) {
    const AccessorSetting& s = settings[i];
    // at() throws when values or bounds is shorter than the table; the settings of earlier rows
    // are registered by then.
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
