#include "common/kinds.h"

#include "common/errors.h"

namespace halvorn::bind {

std::string formatName(const char* format, py::handle value) {
  std::string text = format;
  const std::string name = py::str(value);
  const auto at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

const Kind* exactKindOf(py::handle obj, const Kinds& kinds) {
  py::handle type = py::type::of(obj);
  for (const Kind& kind : kinds)
    if (type.is(kind.cls)) return &kind;
  return nullptr;
}

const Kind* firstKindSet(py::handle config, const Kinds& kinds) {
  for (const Kind& kind : kinds) {
    const int set = PyObject_IsTrue(config.attr("HasField")(kind.member).ptr());
    if (set < 0) throw py::error_already_set();
    if (set) return &kind;
  }
  return nullptr;
}

void writeKindMember(py::handle obj, py::handle config, const Kinds& kinds, const char* unsupported) {
  const Kind* kind = exactKindOf(obj, kinds);
  if (!kind) raiseTypeError(formatName(unsupported, obj.attr("name")()));
  py::object message = kind->cls.attr("_getConfig")(obj);
  config.attr(kind->member.c_str()).attr("CopyFrom")(message);
}

py::object createFirstKindSet(py::handle workspace, py::handle config, py::handle name, const Kinds& kinds,
                              const char* unsupported, const py::dict& extra, Withdraw withdraw) {
  const Kind* kind = firstKindSet(config, kinds);
  if (!kind) raiseTypeError(formatName(unsupported, name));
  // A copy: the caller's dict stays as it was.
  auto arguments = py::reinterpret_steal<py::dict>(PyDict_Copy(extra.ptr()));
  if (!arguments) throw py::error_already_set();
  arguments["workspace"] = workspace;
  arguments["name"] = name;
  py::object obj = kind->cls(**arguments);
  auto apply = [&] { obj.attr("_setConfig")(py::arg("config") = config.attr(kind->member.c_str())); };
  if (withdraw) constructOrWithdraw(obj, withdraw, apply);
  else apply();
  return obj;
}

}  // namespace halvorn::bind
