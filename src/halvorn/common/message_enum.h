// Enumerations of the API that scripts see as real enum.Enum classes and that messages carry as the
// values of a draxen.api message enumeration, matched by member name (the numbers on the two sides
// are free).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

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
py::object defineMessageEnum(py::handle module, const std::string& qualname,
                             const std::vector<std::pair<std::string, long>>& members, MessageEnum message,
                             const char* doc);

}  // namespace halvorn::bind
