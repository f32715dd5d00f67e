// Enumerations of the API that scripts see as real enum.Enum classes and that messages carry as the
// values of a draxen.api message enumeration, matched by member name (the numbers on the two sides
// are free).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "common/shown.h"

namespace halvorn::bind {

namespace py = pybind11;

struct MessageEnum {
  const char* module;  // "task_pb2"
  const char* name;    // "TaskRegionCorner"
};

// An enum.Enum subclass with `members` (name, value) in order, made for `module` under `qualname`
// ("TaskRegion.Corner" for a class nested in TaskRegion, so that pickling finds it), with
// - _getConfig(): the message value named like the member (ValueError when the message lacks it);
// - _setConfig(config): looks the member named by config up, changing nothing (members are
//   constants);
// - static _CreateFromConfig(config): the member named like the message value config (ValueError
//   for a number the message does not define, KeyError for a name that is no member).
//
// Signatures show the member as Shown (shown::InterpolationType) and the message value as int.
template <class Shown = py::object>
py::object defineMessageEnum(py::handle module, const std::string& qualname,
                             const std::vector<std::pair<std::string, long>>& members, MessageEnum message,
                             const char* doc);

namespace detail {

// The enum.Enum class with its members and doc, and no operations yet.
py::object messageEnumClass(py::handle module, const std::string& qualname,
                            const std::vector<std::pair<std::string, long>>& members, const char* doc);
// The message value named like member.
py::object messageValue(MessageEnum message, py::handle member);
// The member of enum_class named by the message value config.
py::object memberNamedBy(py::handle enum_class, MessageEnum message, py::handle config);

}  // namespace detail

template <class Shown>
py::object defineMessageEnum(py::handle module, const std::string& qualname,
                             const std::vector<std::pair<std::string, long>>& members, MessageEnum message,
                             const char* doc) {
  py::object cls = detail::messageEnumClass(module, qualname, members, doc);
  const std::string message_name = message.name;
  cls.attr("_getConfig") = py::cpp_function(
      [message](Shown self) -> shown::Int { return detail::messageValue(message, self); }, py::name("_getConfig"),
      py::is_method(cls),
      ("The " + std::string(message.module) + "." + message_name + " value named like this member.").c_str());
  // The class holds these functions and they hold the class: both live as long as the module.
  cls.attr("_setConfig") =
      py::cpp_function([cls, message](Shown, shown::Int config) { detail::memberNamedBy(cls, message, config); },
                       py::name("_setConfig"), py::is_method(cls), py::arg("config"),
                       "Look the member named by a message value up; members are constants, so nothing changes.");
  cls.attr("_CreateFromConfig") = py::staticmethod(py::cpp_function(
      [cls, message](shown::Int config) -> Shown { return detail::memberNamedBy(cls, message, config); },
      py::name("_CreateFromConfig"), py::arg("config"),
      ("The member named like the " + message_name +
       " value config. ValueError for a number the enumeration does not define, KeyError for a name that is no "
       "member.")
          .c_str()));
  return cls;
}

}  // namespace halvorn::bind
