// Families of model classes whose whole configuration is one message with a member per concrete
// kind (cameras, fiducials, ...): the base class writes the member of the object's exact class
// and its factory builds the first kind whose member is set.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "common/construct_guard.h"

namespace halvorn::bind {

namespace py = pybind11;

// A concrete kind: its class and the member of the family's configuration message for it.
struct Kind {
  py::object cls;
  std::string member;
};
using Kinds = std::vector<Kind>;

// The kind whose class is obj's very class (a subclass of a kind is no kind), or nullptr.
const Kind* exactKindOf(py::handle obj, const Kinds& kinds);

// The first kind, in table order, whose member is set in config (HasField), or nullptr.
const Kind* firstKindSet(py::handle config, const Kinds& kinds);

// Copies the kind message of obj's exact class (that class's own _getConfig called with obj)
// into its member of config. Anything else raises TypeError `unsupported` with "{}" replaced by
// obj.name(), and config keeps what it held.
void writeKindMember(py::handle obj, py::handle config, const Kinds& kinds, const char* unsupported);

// The factory: builds the first kind whose member is set, with workspace, name and `extra` as
// keywords, then applies the member with the new object's _setConfig(config=member). With no
// member set it raises TypeError `unsupported` with "{}" replaced by str(name), building nothing.
// When the member cannot be applied, `withdraw` (if given) gets the new object before the error
// passes on, so that a failed rebuild can leave nothing registered.
py::object createFirstKindSet(py::handle workspace, py::handle config, py::handle name, const Kinds& kinds,
                              const char* unsupported, const py::dict& extra = py::dict(), Withdraw withdraw = nullptr);

// `format` with its first "{}" replaced by str(value).
std::string formatName(const char* format, py::handle value);

}  // namespace halvorn::bind
