/*
 * Reads and writes single settings whose state is Python attributes, and exposes them to Python as
 * Property. A read follows the getter: the text "internal" gives the stored data, a callable is
 * called. A write goes through the type check, then the lower and upper bounds, and only then is
 * stored or handed to the setter. Python calls and C++ owners share readValue and writeValue;
 * instances of subclasses go through Python attributes or calls instead, so their overrides count.
 */
#include "property/property.h"

#include <string>

#include "common/errors.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "math/bounds_jacobian.h"

namespace halvorn::property {
namespace {

// Filled by the first propertyClass call and never freed, so no destructor drops a Python
// reference after the interpreter has shut down.
py::object* g_property_class = nullptr;

std::string displayName(py::handle property) { return py::str(property.attr("_name")); }

// The type test must come first: an accessor may be a callable or None, and the comparison accepts
// only str objects. The match is exact, so "Internal" does not count.
bool isInternal(py::handle accessor) {
  return PyUnicode_Check(accessor.ptr()) && PyUnicode_CompareWithASCIIString(accessor.ptr(), "internal") == 0;
}

// PyObject_GetAttr returns a new reference, which steal takes over without a second increment; a
// failed lookup leaves as the Python exception it set.
py::object attributeOf(py::handle obj, const char* name) {
  PyObject* value = PyObject_GetAttr(obj.ptr(), bind::internedName(name));
  if (!value) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
}

// A field of a property: straight from the instance dict of exactly a Property (whose class
// defines no descriptor of a field's name), through the attribute protocol otherwise.
py::object fieldOf(py::handle property, const char* name) {
  if (bind::isExactly<Property>(property))
    if (py::handle held = bind::dictItem(property, name)) return py::reinterpret_borrow<py::object>(held);
  // Reached for a subclass, and also when an exact Property has no such key in its dict; a missing
  // field then raises AttributeError.
  return attributeOf(property, name);
}

// The type check's failure, whatever it raised, becomes the property's TypeError with the failure
// as its context. Interrupts and exits are not failures of the check and pass through.
void checkDeclaredType(py::handle property, py::handle value) {
  py::object declared = property.attr("_type");
  try {
    checkType(value, declared);
  } catch (py::error_already_set& cause) {
    if (!cause.matches(PyExc_Exception)) throw;
    bind::raiseFrom(cause, PyExc_TypeError,
                    "Property '" + displayName(property) + "' expects " + std::string(py::str(declared)));
  } catch (py::builtin_exception& e) {
    // A pybind11 exception such as py::type_error has not set Python's error indicator yet.
    // Setting it here lets error_already_set fetch it, so it can serve as the context like any
    // Python error.
    e.set_error();
    py::error_already_set cause;
    bind::raiseFrom(cause, PyExc_TypeError,
                    "Property '" + displayName(property) + "' expects " + std::string(py::str(declared)));
  }
}

}  // namespace

// Looked up on first use and then kept, so a later rebinding of the module's Property attribute is
// not noticed here.
py::object propertyClass() {
  if (!g_property_class) g_property_class = new py::object(py::module_::import("halvorn.property").attr("Property"));
  return *g_property_class;
}

py::object storedData(py::handle property) { return fieldOf(property, "_data"); }

// A falsy getter such as None makes the property unreadable and raises TypeError, even though
// _data may hold something.
py::object readValue(py::handle property) {
  py::object getter = fieldOf(property, "_getter");
  if (isInternal(getter)) return fieldOf(property, "_data");
  if (bind::isTrue(getter)) return getter();
  bind::raiseTypeError("Property '" + displayName(property) + "' is not accessible");
}

// Anything but an exact Property is simply called, so a subclass's own __call__ is respected and
// any callable attribute works as a setting.
py::object settingValue(py::handle owner, const char* attribute) {
  py::object property = attributeOf(owner, attribute);
  return bind::isExactly<Property>(property) ? readValue(property) : property();
}

// Nothing is stored until every check has passed, so a rejected value leaves the property as it
// was. With float as the type, _min 0.0 and _max 10.0, writing 10.0 passes, while 10.5 passes the
// lower test and raises ValueError at the upper one.
void writeValue(py::handle property, py::handle value) {
  checkDeclaredType(property, value);
  py::object lower = property.attr("_min");
  // A bound of None is skipped, so a property may be limited on one side only.
  if (!lower.is_none() && !math::isWithinLower(value, lower))
    bind::raiseValueError("Value not within property '" + displayName(property) + "' lower bound");
  py::object upper = property.attr("_max");
  if (!upper.is_none() && !math::isWithinUpper(value, upper))
    bind::raiseValueError("Value not within property '" + displayName(property) + "' upper bound");
  // Decided on the getter: an "internal" getter stores whatever the setter holds, so an owner's
  // setter may itself write the property without being called again.
  if (isInternal(property.attr("_getter"))) {
    py::setattr(property, "_data", value);
    return;
  }
  // Reached when the getter is not "internal": the setter alone decides where the value goes, and
  // _data is not touched here. Without a setter the write ends in the TypeError below, after the
  // type and bound checks.
  py::object setter = property.attr("_setter");
  if (bind::isTrue(setter)) {
    setter(value);
    return;
  }
  bind::raiseTypeError("Property '" + displayName(property) + "' is not mutable");
}

void bindProperty(py::module_& m) {
  auto none = [] { return py::none(); };
  bind::ModelClass<Property>(m, "Property",
                             "Property(_name, _type, _data, _getter='internal', _setter=None, _units='', _min=None, "
                             "_max=None, _options=None, _help=None): one named, typed and optionally bounded "
                             "setting.\n\nCalling it with no argument (or None) reads the value; calling it with a "
                             "value writes it after the type check and the inclusive bound tests.")
      .record({
          {"_name", nullptr},
          {"_type", nullptr},
          {"_data", nullptr},
          {"_getter", [] { return py::str("internal"); }},
          {"_setter", none},
          {"_units", [] { return py::str(""); }},
          {"_min", none},
          {"_max", none},
          {"_options", none},
          {"_help", none},
      })
      .def(
          "__call__",
          [](py::object self, py::object value) -> py::object {
            // Through the attribute unless self is exactly a Property, so an overridden value is used.
            const bool exact = bind::isExactly<Property>(self);
            // None is the mark for "no argument", so a call can never write it, even where the
            // declared type allows None.
            if (value.is_none()) return exact ? readValue(self) : self.attr("value");
            if (exact) writeValue(self, value);
            else py::setattr(self, "value", value);
            return py::none();
          },
          py::arg("value") = py::none(),
          "With no argument or None: the value. With any other value: write it (type, bounds, storage) and return "
          "None.")
      .defProperty("value", &readValue, &writeValue,
                   "The value: read by the getter rule; assigning runs the type check, the bound tests and the "
                   "storage rule (None is written only this way).")
      .property<shown::Str>("name", "_name", "The display name.")
      .property<shown::Str>("units", "_units", "The units text.")
      .property("min", "_min", "The lower bound or None.")
      .property("max", "_max", "The upper bound or None.")
      .property("type", "_type", "The declared type.")
      .defPropertyReadonly(
          "bounded", [](py::object self) { return !self.attr("_min").is_none() && !self.attr("_max").is_none(); },
          "Whether both bounds are set.")
      .defPropertyReadonly(
          "mutable", [](py::object self) { return !self.attr("_setter").is_none(); },
          "Whether a setter is set (the text 'internal' counts).")
      .defPropertyReadonly(
          "options",
          [](py::object self) -> shown::Optional<shown::List<py::object>> {
            // Any falsy value counts as having no choices, so the callable is only called when one
            // is set.
            py::object options = self.attr("_options");
            return bind::isTrue(options) ? options() : py::none();
          },
          "The current choices, from calling the options callable afresh; None without one.");
}

// The imports come first so that a missing dependency fails the import of this module, not the
// first write that needs a type or bound check.
void bindModule(py::module_& m) {
  py::module_::import("halvorn.math");
  py::module_::import("typeguard");
  m.doc() = "Typed, bounded settings (Property), the named-object base (WithProperties) and the configuration "
            "and state protocol (_WithConfig, _WithState).";
  bindProperty(m);
  bindWithProperties(m);
}

}  // namespace halvorn::property
