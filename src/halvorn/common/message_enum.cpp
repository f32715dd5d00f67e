/*
 * Translates between Python enum members and message numbers in two steps through the shared name:
 * Value() turns a member's name into a number, Name() turns a number into the name that subscripts
 * the class.
 */
#include "common/message_enum.h"

#include "common/messages.h"

namespace halvorn::bind {

py::object detail::memberNamedBy(py::handle enum_class, MessageEnum message, py::handle config) {
  return enum_class[messageClass(message.module, message.name).attr("Name")(config)];
}

py::object detail::messageValue(MessageEnum message, py::handle member) {
  return messageClass(message.module, message.name).attr("Value")(member.attr("name"));
}

py::object detail::messageEnumClass(py::handle module, const std::string& qualname,
                                    const std::vector<std::pair<std::string, long>>& members, const char* doc) {
  py::list items;
  for (const auto& [name, value] : members) items.append(py::make_tuple(name, value));
  // The part after the last dot: "TaskRegion.Corner" gives "Corner". Without a dot, npos + 1 wraps
  // to 0 and the whole name stays.
  const std::string name = qualname.substr(qualname.rfind('.') + 1);
  py::object cls = py::module_::import("enum").attr("Enum")(name, items, py::arg("module") = module.attr("__name__"),
                                                            py::arg("qualname") = qualname);
  cls.attr("__doc__") = doc;
  return cls;
}

}  // namespace halvorn::bind
