// Settings that model classes register on each object they build.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/shown.h"

namespace halvorn::property {

namespace py = pybind11;

// The bounds of a setting, inclusive; None where there is none.
struct Bounds {
  py::object lower = py::none();
  py::object upper = py::none();
};

// A constant of the package's constants module as it stands now (halvorn.constants.<name>), so a
// script that changes a bound before it builds an object gets that bound. Owners read their bounds
// through it when they are built, never per tick.
py::object packageConstant(const char* name);

// The bounds PROP_MIN_<suffix> and PROP_MAX_<suffix> of the constants module, read now.
Bounds constantBounds(const std::string& suffix);

// Makes a Property of self whose getter and setter are self's methods `getter` and `setter`
// (looked up on self now, so a subclass's override is what the property calls), registers it
// through self's _register and keeps the registered property as self.<attribute>. A null setter
// makes a read-only setting (the property's setter is None).
py::object registerAccessorSetting(py::handle self, const char* attribute, const char* display_name, py::handle type,
                                   py::handle data, const char* getter, const char* setter, const char* units = "",
                                   const Bounds& bounds = Bounds());

// The same for a setting read and written through the property alone (getter and setter
// "internal"), with its bounds and its options callable (None for none).
py::object registerInternalSetting(py::handle self, const char* attribute, const char* display_name, py::handle type,
                                   py::handle data, const char* units = "", const Bounds& bounds = Bounds(),
                                   py::handle options = py::none());

// One write of a load: a property whose value lives in its data ("internal" getter) and its new
// value.
struct Write {
  py::object property;
  py::object value;
};

// Writes each value by calling its property (type check, bounds, storage), in order. When one
// raises, the properties written before it get their previous data back, so a failed load leaves
// the owner as it was.
void writeAllOrNone(const std::vector<Write>& writes);

// The same for `count` writes that `next(i)` makes one at a time, just before each is written: a
// conversion that fails in next(i) counts as the refusal of write i, so the error raised is the one
// of the first value in order that fails, whether its conversion or its property refuses it.
void writeAllOrNone(size_t count, const std::function<Write(size_t)>& next);

// getter_name() returns the data of the property kept in self.<attribute> (the object itself);
// setter_name(<argument>) stores its argument there with no check. Signatures show the value as
// Value.
template <class Value = py::object, class Cls>
void defineDataAccessors(Cls& cls, const char* getter_name, const char* setter_name, const char* attribute,
                         const char* argument, const std::string& getter_doc, const std::string& setter_doc) {
  const std::string attr = attribute;
  cls.def(
      getter_name, [attr](py::object self) -> Value { return self.attr(attr.c_str()).attr("_data"); },
      getter_doc.c_str());
  cls.def(
      setter_name, [attr](py::object self, Value value) { py::setattr(self.attr(attr.c_str()), "_data", value); },
      py::arg(argument), setter_doc.c_str());
}

// A setting with accessor methods that is also a field of the class's kind message (a device's
// frame rate, a marker's tag id): the accessors store unchecked, the property's write checks.
struct AccessorSetting {
  const char* display_name;
  const char* attribute;
  const char* type;  // the name of a builtin type
  const char* units;
  const char* getter;
  const char* setter;
  const char* argument;  // the setter's
  const char* field;     // of the kind message, and the constructor's argument
};
using AccessorSettings = std::vector<AccessorSetting>;

// Registers every setting on self, in table order, with values[i] as its initial value (stored
// unchecked) and bounds[i].
void registerSettings(py::handle self, const AccessorSettings& settings, const std::vector<py::handle>& values,
                      const std::vector<Bounds>& bounds);

// A new message of message_class whose fields are the settings' values, read through the getters.
py::object settingsMessage(py::handle self, const AccessorSettings& settings, py::handle message_class);

// Stores the settings' fields of config through the setters, unchecked; every field is read
// before anything is stored.
void storeSettings(py::handle self, const AccessorSettings& settings, py::handle config);

// The getter and setter of every setting.
template <class Cls>
void defineSettingAccessors(Cls& cls, const AccessorSettings& settings) {
  for (const AccessorSetting& s : settings) {
    const std::string what = std::string("the \"") + s.display_name + "\" value";
    const std::string getter_doc = "The stored " + what + ".";
    const std::string setter_doc = "Store " + what + " as given, unchecked (the property's write checks).";
    // The declared type, as signatures show it.
    const std::string type = s.type;
    if (type == "str")
      defineDataAccessors<shown::Str>(cls, s.getter, s.setter, s.attribute, s.argument, getter_doc, setter_doc);
    else if (type == "float")
      defineDataAccessors<shown::Float>(cls, s.getter, s.setter, s.attribute, s.argument, getter_doc, setter_doc);
    else if (type == "int")
      defineDataAccessors<shown::Int>(cls, s.getter, s.setter, s.attribute, s.argument, getter_doc, setter_doc);
    else if (type == "bool")
      defineDataAccessors<shown::Bool>(cls, s.getter, s.setter, s.attribute, s.argument, getter_doc, setter_doc);
    else
      defineDataAccessors(cls, s.getter, s.setter, s.attribute, s.argument, getter_doc, setter_doc);
  }
}

}  // namespace halvorn::property
