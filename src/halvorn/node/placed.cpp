/*
 * Builds nodes from a resource folder and moves their state to and from messages. The readers call
 * the object's Python getters, and the joint variant extends the message made by the base-pose
 * one. Of the writers, the joint variant works through callbacks supplied by the caller, so that
 * it can check before writing and roll back.
 */
#include "node/placed.h"

#include "common/construct_guard.h"
#include "common/messages.h"
#include "conversions/conversions.h"
#include "node/node.h"

namespace halvorn::node {

void initFromResource(py::handle self, py::handle workspace, py::handle name, py::handle resource_path,
                      py::handle file) {
  py::object path = py::module_::import("os.path").attr("join")(resource_path, file);
  Node::init(self, workspace, name, resource_path, path, Node::noLinkFrames());
}

py::object basePoseState(py::handle self, const char* module, const char* message) {
  py::object pose = self.attr("getBasePose")();
  return bind::messageClass(module, message)(py::arg("base_pose") = conversions::pose3ToPb(pose));
}

py::object basePoseAndPositionsState(py::handle self, const char* module, const char* message) {
  py::object state = basePoseState(self, module, message);
  // Protobuf does not allow assigning to a message field, hence CopyFrom.
  state.attr("joint_positions").attr("CopyFrom")(conversions::vectorxToPb(self.attr("getPositions")()));
  return state;
}

void applyBasePoseState(py::handle self, py::handle state) {
  py::object pose = py::cast(conversions::pbToPose3(state.attr("base_pose")));
  self.attr("setBasePose")(pose);
}

void applyBasePoseAndPositionsState(py::handle self, py::handle state, const StateWrite& check,
                                    const StateWrite& set_base, const StateWrite& set_positions) {
  py::object pose = py::cast(conversions::pbToPose3(state.attr("base_pose")));
  py::object positions = conversions::pbToVectorX(state.attr("joint_positions"));
  check(positions);
  py::object previous = self.attr("getBasePose")();
  set_base(pose);
  try {
    set_positions(positions);
  } catch (...) {
    // A failure while restoring is swallowed so that the caller sees the error from set_positions,
    // which the bare throw passes on.
    bind::ignoringErrors([&] { set_base(previous); });
    throw;
  }
}

}  // namespace halvorn::node
