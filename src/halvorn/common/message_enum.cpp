#include "common/message_enum.h"

#include "common/messages.h"

namespace halvorn::bind {
namespace {

py::object memberNamedBy(py::handle enum_class, MessageEnum message, py::handle config) {
  return enum_class[messageClass(message.module, message.name).attr("Name")(config)];
}

}  // namespace

py::object defineMessageEnum(py::handle module, const std::string& qualname,
                             const std::vector<std::pair<std::string, long>>& members, MessageEnum message,
                             const char* doc) {
  py::list items;
  for (const auto& [name, value] : members) items.append(py::make_tuple(name, value));
  const std::string name = qualname.substr(qualname.rfind('.') + 1);
  py::object cls = py::module_::import("enum").attr("Enum")(name, items, py::arg("module") = module.attr("__name__"),
                                                            py::arg("qualname") = qualname);
  cls.attr("__doc__") = doc;
  const std::string message_name = message.name;
  cls.attr("_getConfig") = py::cpp_function(
      [message](py::object self) {
        return messageClass(message.module, message.name).attr("Value")(self.attr("name"));
      },
      py::name("_getConfig"), py::is_method(cls),
      ("The " + std::string(message.module) + "." + message_name + " value named like this member.").c_str());
  // The class holds these functions and they hold the class: both live as long as the module.
  cls.attr("_setConfig") =
      py::cpp_function([cls, message](py::object, py::object config) { memberNamedBy(cls, message, config); },
                       py::name("_setConfig"), py::is_method(cls), py::arg("config"),
                       "Look the member named by a message value up; members are constants, so nothing changes.");
  cls.attr("_CreateFromConfig") = py::staticmethod(py::cpp_function(
      [cls, message](py::object config) { return memberNamedBy(cls, message, config); }, py::name("_CreateFromConfig"),
      py::arg("config"),
      ("The member named like the " + message_name +
       " value config. ValueError for a number the enumeration does not define, KeyError for a name that is no "
       "member.")
          .c_str()));
  return cls;
}

}  // namespace halvorn::bind
