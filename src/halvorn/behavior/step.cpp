/*
 * Turns tables of Setting rows into live settings on a step object and carries their values to and
 * from its configuration message. At binding time argumentOf supplies the constructor's defaults;
 * at construction initStep runs the base initialiser, then registerSettings converts and registers
 * each row. Later settingsMessage and applySettings reach those settings through the attribute
 * names that attributeOf derives, so registration has to come first. toMessage and fromMessage
 * choose the conversion by the row's type, one for each direction.
 */
#include "behavior/step.h"

#include <string>

#include "common/numpy.h"
#include "conversions/conversions.h"
#include "property/settings.h"
#include "variable/variable.h"

namespace halvorn::behavior {

// Recognised by address in boundValue, not by its text: a row that spells out its own "0" would be
// looked up as a constant's name.
const char kZero[] = "0";

namespace {

// Stands for a default made anew in a constructor's signature; no caller can pass it.
py::handle freshMarker() {
  // The released reference is never dropped, so the marker's address stays unique for the identity
  // test in registerSettings.
  static py::handle marker = py::object(builtin("object")()).release();
  return marker;
}

// "num_proposals" becomes "_num_proposals". Registering, reading and writing all go through here,
// so they agree on the name.
std::string attributeOf(const Setting& setting) { return std::string("_") + setting.argument; }

py::object declaredType(SettingType type) {
  switch (type) {
    case SettingType::kText:
      return builtin("str");
    case SettingType::kFlag:
      return builtin("bool");
    case SettingType::kWhole:
      return builtin("int");
    case SettingType::kReal:
      return builtin("float");
    case SettingType::kNames:
      return py::module_::import("typing").attr("List").attr("__getitem__")(builtin("str"));
    case SettingType::kArray:
      return bind::numpy().attr("ndarray");
    case SettingType::kCorner:
      return py::module_::import("halvorn.task").attr("TaskRegion").attr("Corner");
    case SettingType::kInterpolation:
      return py::reinterpret_borrow<py::object>(bound().interpolation);
    case SettingType::kRanking:
      return py::reinterpret_borrow<py::object>(bound().ranking);
    case SettingType::kCriteria:
      break;
  }
  return py::reinterpret_borrow<py::object>(bound().criteria);
}

// Enumeration members and termination criteria travel as their own _getConfig.
bool hasOwnMessage(SettingType type) {
  // A type listed here needs _getConfig on its values and _CreateFromConfig on the class that
  // declaredType returns.
  return type == SettingType::kCorner || type == SettingType::kInterpolation || type == SettingType::kRanking ||
         type == SettingType::kCriteria;
}

// The host's own conversions, so their errors are the ones a caller knows: int("x"), float(None).
py::object stored(Stored conversion, py::handle value) {
  switch (conversion) {
    case Stored::kAsGiven:
      break;
    case Stored::kText:
      return builtin("str")(value);
    case Stored::kWhole:
      return builtin("int")(value);
    case Stored::kReal:
      return builtin("float")(value);
    case Stored::kArray:
      // numpy's array() copies by default, so later edits to the caller's array do not reach the
      // setting.
      return bind::numpy().attr("array")(value);
  }
  return py::reinterpret_borrow<py::object>(value);
}

py::object boundValue(const char* name) {
  if (!name) return py::none();
  if (name == kZero) return py::int_(0);
  return property::packageConstant(name);
}

py::object toMessage(SettingType type, py::handle value) {
  if (hasOwnMessage(type)) return bind::callMethod(value, "_getConfig");
  if (type == SettingType::kArray) return conversions::vectorxToPb(value);
  return py::reinterpret_borrow<py::object>(value);
}

py::object fromMessage(SettingType type, py::handle field) {
  if (hasOwnMessage(type)) return declaredType(type).attr("_CreateFromConfig")(field);
  // A repeated field is a live view of its message; the new list detaches the setting from it.
  if (type == SettingType::kNames) return py::list(py::reinterpret_borrow<py::object>(field));
  if (type == SettingType::kArray) return conversions::pbToVectorX(field);
  return py::reinterpret_borrow<py::object>(field);
}

}  // namespace

py::object noText() { return py::str(""); }
py::object no() { return py::bool_(false); }
py::object newCriteria() { return py::reinterpret_borrow<py::object>(behavior::bound().criteria)(); }
py::object emptyList() { return py::list(); }
py::object oneEmptyName() {
  py::list names;
  names.append(py::str(""));
  return names;
}

py::arg_v argumentOf(const Setting& setting) {
  // make() is not called here for a fresh default: one list in the signature would be shared by
  // every step built without that argument.
  if (setting.initial.fresh) return py::arg_v(setting.argument, py::reinterpret_borrow<py::object>(freshMarker()), setting.initial.shown);
  return py::arg_v(setting.argument, setting.initial.make(), setting.initial.shown);
}

void registerSettings(py::handle self, Settings settings, const py::handle* values) {
  for (size_t i = 0; i < settings.size; ++i) {
    const Setting& s = settings.rows[i];
    const bool given = values[i] && !values[i].is(freshMarker());
    // Defaults pass through the same conversion as given values: whole<250> stored as kReal
    // becomes 250.0.
    py::object value = stored(s.stored, given ? values[i] : s.initial.make());
    py::object options = s.options.source ? variable::projectOptions(self, s.options.source, s.options.lister)
                                          : py::none();
    property::registerInternalSetting(self, attributeOf(s).c_str(), s.display_name, declaredType(s.type), value,
                                      s.units, {boundValue(s.lower), boundValue(s.upper)}, options);
  }
}

py::object settingsMessage(py::handle self, Settings settings, py::handle message_class) {
  py::dict fields;
  for (size_t i = 0; i < settings.size; ++i) {
    const Setting& s = settings.rows[i];
    // The attribute is called, not just read: for "robot" this is self._robot().
    fields[s.argument] = toMessage(s.type, self.attr(attributeOf(s).c_str())());
  }
  return message_class(**fields);
}

void applySettings(py::handle self, Settings settings, py::handle config) {
  // A message with one bad field must not leave the owner half loaded: each field is converted
  // just before its write, so the first bad field in order is the one reported.
  property::writeAllOrNone(settings.size, [&](size_t i) {
    const Setting& s = settings.rows[i];
    // A field left unset in config reads as its protobuf default, so it still produces a write
    // rather than being skipped.
    return property::Write{self.attr(attributeOf(s).c_str()), fromMessage(s.type, config.attr(s.argument))};
  });
}

void detail::initStep(py::handle self, py::handle project, py::handle name, Settings settings,
                      const py::handle* values) {
  // Runs first because the options registered next ask self for its project. It also sets a
  // SUCCESS status, so the first tick starts the action instead of updating it.
  Action::init(self, project, name);
  registerSettings(self, settings, values);
}

}  // namespace halvorn::behavior
