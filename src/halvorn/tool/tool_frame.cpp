#include "tool/tool_frame.h"

#include <string>
#include <utility>

#include "common/errors.h"
#include "common/kinds.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "conversions/conversions.h"
#include "dynamics/link.h"
#include "pose/pose.h"

namespace halvorn::tool {
namespace {

std::string text(py::handle value) { return py::str(value); }

py::object jointOf(py::handle self) {
  return self.attr("_chain").attr("_getJoint")(py::arg("name") = bind::callMethod(self, "_getJointName"));
}

// Two links, "{name}-base" and "{name}-body", joined by the fixed joint "{name}-joint" at the
// relative pose; only the body link's frame is shown.
void setupChain(py::object self) {
  const std::string name = text(bind::callMethod(self, "name"));
  const std::string base = name + "-base", body = name + "-body";
  py::object chain = bind::messageClass("dynamics_pb2", "Chain")();
  chain.attr("bodies").attr("add")(py::arg("name") = base);
  chain.attr("bodies").attr("add")(py::arg("name") = body);
  py::object joint = chain.attr("joints").attr("add")(
      py::arg("name") = bind::callMethod(self, "_getJointName"), py::arg("parent") = base, py::arg("child") = body);
  joint.attr("pose").attr("CopyFrom")(conversions::pose3ToPb(bind::callMethod(self, "getRelativePose")));
  self.attr("_chain").attr("_setConfig")(py::arg("config") = chain);
  py::list frames;
  frames.append(body);
  self.attr("_display_link_frames") = frames;
  bind::callMethod(self, "showCoordinates", py::arg("show") = true);
}

void setRelativePose(py::object self, bind::Instance<pose::Pose> pose) {
  // The joint takes the pose first: a failed lookup leaves the stored pose as it was.
  jointOf(self).attr("setBasePose")(py::arg("pose") = pose.object());
  py::setattr(self.attr("_pose"), "_data", pose.object());
}

// Rebuilding the chain makes a new base link; one that hung under a link (a robot's) takes the old
// one's place there, so a configured tool frame keeps following its robot.
void setConfig(py::object self, py::object config) {
  py::object pose = py::cast(conversions::pbToPose3(config.attr("pose")));
  py::object old_base = self.attr("_chain").attr("_getBaseLink")();
  py::object parent = old_base.is_none() ? py::none() : old_base.attr("parent")();
  bind::callMethod(self, "setRelativePose", pose);
  bind::callMethod(self, "_setupChain");
  if (parent.is_none()) return;
  parent.attr("removeChild")(py::arg("link") = old_base);
  bind::callMethod(self, "_setParentLink", py::arg("link") = parent);
}

// Solvers read it once per iteration: for our own tool frame, chain and link the pose is composed
// without Python calls.
py::object toolPose(py::object self) {
  py::object link = ToolFrame::ownToolLink(self);
  if (!link) {
    py::object frames = self.attr("_display_link_frames");
    return self.attr("_chain").attr("_findLink")(py::arg("name") = frames[py::int_(0)]).attr("getWorldPose")();
  }
  if (bind::isExactly<dynamics::Link>(link)) {
    static auto* site = new pose::PoseSite();  // outlives finalisation
    pose::Pose pose = pose::Pose::fromTransform(dynamics::worldPoseOf(link));
    py::object made = py::reinterpret_steal<py::object>(site->make(std::move(pose)));
    if (!made) throw py::error_already_set();
    return made;
  }
  return bind::callMethod(link, "getWorldPose");
}

PyTypeObject*& toolFrameType() {
  static PyTypeObject* type = nullptr;  // set when the class is bound; bound classes live for good
  return type;
}

// getToolPose() ahead of pybind11's argument matching: solvers and scripts read it after every move.
PyObject* fastToolPose(PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 1 || !toolFrameType() || !PyObject_TypeCheck(args[0], toolFrameType())) return nullptr;
  try {
    return toolPose(py::reinterpret_borrow<py::object>(args[0])).release().ptr();
  } catch (...) {
    return bind::raiseInFlight();
  }
}

// A tool frame deleted from its robot also leaves the robot's map of tool frames (its base link
// leaves the robot's link with the node's steps), so the robot never saves or targets it again.
void deleteSteps(py::handle self) {
  node::Node::deleteSteps(self);
  py::handle parent = bind::dictItem(self, "_parent");
  if (!parent || parent.is_none()) return;
  // Held: the lookups below run Python code.
  py::object carrier = py::reinterpret_borrow<py::object>(parent);
  py::object frames = py::getattr(carrier, "_tool_frames", py::none());
  if (!PyDict_Check(frames.ptr())) return;
  py::object name = bind::callMethod(self, "name");
  PyObject* entry = PyDict_GetItemWithError(frames.ptr(), name.ptr());
  if (!entry && PyErr_Occurred()) throw py::error_already_set();
  // Only this very frame: a namesake added since stays.
  if (entry == self.ptr() && PyDict_DelItem(frames.ptr(), name.ptr()) < 0) throw py::error_already_set();
}

}  // namespace

py::object ToolFrame::ownToolLink(py::handle frame) {
  if (!bind::isExactly<ToolFrame>(frame)) return py::object();
  static const bind::Name chain_name("_chain"), frames_name("_display_link_frames"), links_name("_links");
  py::handle chain = bind::dictItem(frame, chain_name), frames = bind::dictItem(frame, frames_name);
  if (!chain || !frames || !bind::isExactly<dynamics::Chain>(chain) || !PyList_Check(frames.ptr()) ||
      PyList_GET_SIZE(frames.ptr()) == 0)
    return py::object();
  py::handle links = bind::dictItem(chain, links_name);
  if (!links || !PyDict_Check(links.ptr())) return py::object();
  PyObject* link = PyDict_GetItemWithError(links.ptr(), PyList_GET_ITEM(frames.ptr(), 0));
  if (!link && PyErr_Occurred()) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(link);
}

core::RigidTransform ToolFrame::toolPoseOf(py::handle frame) {
  py::object link = ownToolLink(frame);
  if (link && bind::isExactly<dynamics::Link>(link)) return dynamics::worldPoseOf(link);
  if (link) return pose::returnedPose(bind::callMethod(link, "getWorldPose"), "getWorldPose").transform();
  return pose::returnedPose(bind::callMethod(frame, "getToolPose"), "getToolPose").transform();
}

void ToolFrame::init(py::handle self, py::handle workspace, py::handle name, py::handle pose) {
  construct(self, [&] {
    node::Node::init(self, workspace, name, py::str("./"), py::none(), node::Node::noLinkFrames());
    py::object prop = property::propertyClass()(
        py::arg("_name") = "Relative Pose", py::arg("_type") = py::type::of<pose::Pose>(), py::arg("_data") = pose,
        py::arg("_getter") = self.attr("getRelativePose"), py::arg("_setter") = self.attr("setRelativePose"));
    py::setattr(self, "_pose", property::WithProperties::registerProperty(self, prop));
    bind::callMethod(self, "_unlinkParentFromOrigin");
    bind::callMethod(self, "_setupChain");
  });
}

void bindModule(py::module_& m) {
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.node");
  py::module_::import("halvorn.pose");
  py::module_::import("halvorn.conversions");
  py::module_::import("draxen.api.dynamics_pb2");
  py::module_::import("draxen.api.tool_pb2");
  m.doc() = "ToolFrame: a named frame on a robot link whose world pose is the tool pose.";
  // Only for annotations of the constructor and the factory.
  m.attr("Workspace") = py::module_::import("typing").attr("TypeVar")("Workspace");

  // Made once, like a default argument; shared by every tool frame built without a pose.
  py::object identity = py::cast(pose::Pose());
  bind::ModelClass<ToolFrame, node::Node> cls(
      m, "ToolFrame",
      "A named frame at a relative pose on the link it hangs under (a robot's interface link): a chain of two "
      "links \"{name}-base\" and \"{name}-body\" joined by the fixed joint \"{name}-joint\"; the body link's world "
      "pose is the tool pose.");
  cls.init(
         [](py::object self, shown::Workspace workspace, shown::Str name, bind::Instance<pose::Pose> pose) {
           ToolFrame::init(self, workspace, name, pose.object());
         },
         py::arg("workspace"), py::arg("name"), py::arg_v("pose", identity, "Pose()"),
         "A tool frame called name at relative pose `pose`, registered in workspace's tool-frame table and hung under "
         "no link until a robot adopts it.")
      .def("setRelativePose", &setRelativePose, py::arg("pose"),
           "Store pose as the relative pose and make it the pose of the joint between the two links.")
      .def(
          "getRelativePose", [](py::object self) -> shown::Pose { return self.attr("_pose").attr("_data"); },
          "The relative pose, itself.")
      .def("getToolPose", shown::as<shown::Pose(py::object)>(&toolPose), "A new Pose: the world pose of the body link.")
      .def(
          "delete", [](py::object self) { entity::Entity::deleteTree(self, &deleteSteps); },
          "Delete as a node (leave the workspace's table and the link the base link hangs under, leave the parent "
          "entity, delete the children), and leave the tool-frame map of the robot that holds it.")
      .def(
          "_getConfig",
          [](py::object self) -> shown::tool_pb2::ToolFrame {
            py::object config = bind::messageClass("tool_pb2", "ToolFrame")();
            config.attr("pose").attr("CopyFrom")(conversions::pose3ToPb(bind::callMethod(self, "getRelativePose")));
            return config;
          },
          "A new tool_pb2.ToolFrame holding the relative pose.")
      .def("_setConfig", shown::as<void(py::object, shown::tool_pb2::ToolFrame)>(&setConfig), py::arg("config"),
           "Take the relative pose of a tool_pb2.ToolFrame and rebuild the chain with it; a base link that hung under "
           "a link is replaced there by the new one.")
      .def("_setupChain", &setupChain,
           "Rebuild the chain from the name and the relative pose and show the body link's frame. The new base link "
           "hangs under no link and starts at the identity base pose.")
      .def(
          "_getJointName", [](py::object self) { return text(bind::callMethod(self, "name")) + "-joint"; },
          "The joint's name: the tool frame's name followed by \"-joint\".");
  entity::Entity::registerDelete(cls.cls(), &deleteSteps);
  toolFrameType() = reinterpret_cast<PyTypeObject*>(cls.cls().ptr());
  bind::addFastPath<&fastToolPose>(cls.cls(), "getToolPose");
  bind::defineFactory<shown::tool_pb2::ToolFrame, shown::Workspace>(
      cls, node::kWorkspaceOwner,
      "A new ToolFrame called name in workspace, configured from a tool_pb2.ToolFrame; it hangs under "
      "no link. A message that cannot be applied leaves nothing registered.");
}

}  // namespace halvorn::tool
