// What the node kinds placed from a preset model share: a chain from the resource folder and a
// state that is the base pose alone.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

#include "common/shown.h"

namespace halvorn::node {

namespace py = pybind11;

// Node::init with the chain description file `file` under `resource_path`, which is also the mesh
// folder. The path is os.path.join(resource_path, file), so an absolute file stands for itself and a
// file that is no path raises TypeError before anything is registered.
void initFromResource(py::handle self, py::handle workspace, py::handle name, py::handle resource_path,
                      py::handle file);

// A new draxen.api `module`.`message` whose base_pose is self.getBasePose().
py::object basePoseState(py::handle self, const char* module, const char* message);

// The same with joint_positions from self.getPositions() (an override is what runs).
py::object basePoseAndPositionsState(py::handle self, const char* module, const char* message);

// self.setBasePose(pose of state.base_pose): an override of setBasePose is what runs.
void applyBasePoseState(py::handle self, py::handle state);

// _setState of a kind whose state is its base pose and its joint positions (robots, effectors), all
// or none: both fields are read from the message first, then check(positions) raises whatever the
// object's setPositions would refuse that can be told in advance (nothing is stored yet), then
// set_base(pose) and set_positions(positions) write. When set_positions raises nonetheless (an
// override's own refusal), set_base gets back the base pose held before (the same object) and the
// error passes on.
using StateWrite = std::function<void(const py::object&)>;
void applyBasePoseAndPositionsState(py::handle self, py::handle state, const StateWrite& check,
                                    const StateWrite& set_base, const StateWrite& set_positions);

// _getState and _setState of a kind whose state message (`module`.`message`, shown as Message) is
// its base pose.
template <class Message, class Cls>
void defineBasePoseState(Cls& cls, const char* module, const char* message) {
  const std::string kind = std::string(module) + "." + message;
  cls.def(
      "_getState", [module, message](py::object self) -> Message { return basePoseState(self, module, message); },
      ("A new " + kind + " of the base pose.").c_str());
  cls.def(
      "_setState", [](py::object self, Message state) { applyBasePoseState(self, state); }, py::arg("state"),
      "setBasePose with the pose of state.base_pose (an override of setBasePose runs).");
}

}  // namespace halvorn::node
