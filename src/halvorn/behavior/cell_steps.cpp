// Steps that change the cell once, when they start: an effector opened, closed or set to
// positions, an item aligned to a tool frame, grasped by a robot or let go. Names are resolved at
// every start and every lookup comes before the one call that changes anything, so a name that is
// missing leaves the cell as it was; the next tick succeeds through Action's own update.
#include <array>

#include "behavior/step.h"

namespace halvorn::behavior {
namespace {

// Asks the project for its workspace on each call and keeps nothing, so a step started twice works
// with whatever workspace the project gives at each start.
py::object workspaceOf(py::handle self) { return bind::callMethod(self.attr("_project"), "workspace"); }

// Reads the step's own setting and passes its value to the workspace method named by lister:
// lookUp(self, "getRobot", "_robot") calls getRobot with the value of the "Robot" setting. An
// error from that method is not caught here, and this is what stops a step before its changing
// call.
py::object lookUp(py::handle self, const char* lister, const char* attribute) {
  return bind::callMethod(workspaceOf(self), lister, setting(self, attribute));
}

// The log entry comes before the lookup, so a start that fails on an unknown name is still logged.
// The effector steps rely on this and do not log again themselves.
py::object effectorOf(py::handle self) {
  logExecuting(self);
  return lookUp(self, "getEffector", "_effector");
}

// Shared by opening and closing. effectorOf reads this setting back as "_effector", so a change of
// the name here has to be made there too.
constexpr std::array<Setting, 1> kEffector = {{nameSetting("effector", "Effector", kEffectors)}};

// The default list is made afresh for each step, so no two steps start from the same list object.
constexpr std::array<Setting, 2> kEffectorPositions = {{
    nameSetting("effector", "Effector", kEffectors),
    {"positions", "Positions", SettingType::kArray, freshEach(emptyList, "[]"), Stored::kArray, "rad | m",
     "PROP_MIN_JOINT_POSITIONS", "PROP_MAX_JOINT_POSITIONS"},
}};

// The item and the robot are names in the workspace, but the tool is a name within the chosen
// robot, so it means nothing without the "Robot" setting.
constexpr std::array<Setting, 3> kAlign = {{
    nameSetting("item", "Item", kItems),
    nameSetting("robot", "Robot", kRobots),
    nameSetting("tool", "Tool", kToolFrames),
}};

// Attaching and detaching share this table because grasp() reads the same "_robot" and "_item" for
// both.
constexpr std::array<Setting, 2> kGrasp = {{
    nameSetting("item", "Item", kItems),
    nameSetting("robot", "Robot", kRobots),
}};

// Fits only steps that convert or copy none of their settings; SetEffectorPositions copies its
// positions into an array and therefore has a text of its own.
constexpr const char* kNames = "A step of project called name; every setting is stored as given, unchecked.";

// The robot's grasp call with the item, the robot looked up first: when neither name is known, the
// robot's error is the one raised.
void grasp(py::handle self, const char* call) {
  logExecuting(self);
  py::object robot = lookUp(self, "getRobot", "_robot");
  py::object item = lookUp(self, "getItem", "_item");
  // The item goes by keyword, so both robot methods named by the callers must call their parameter
  // "item".
  bind::callMethod(robot, call, py::arg("item") = item);
}

}  // namespace

// Each step here adds only its _onStart to what defineStep sets up. The lower-case strings, such
// as "open_gripper", also stand in the member list of behaviors() in config.cpp, and the two
// spellings must stay equal.
void bindEffectorSteps(py::module_& m) {
  defineStep<OpenGripper, kEffector, shown::execution_pb2::OpenGripper>(m, "OpenGripper", "open_gripper",
                                                                        "Opens an effector of the cell.", kNames)
      .def(
          "_onStart", [](py::object self) { bind::callMethod(effectorOf(self), "open"); },
          "Log the start, look the effector up in the workspace and open it (NameError for a name it does not hold).");
  defineStep<CloseGripper, kEffector, shown::execution_pb2::CloseGripper>(m, "CloseGripper", "close_gripper",
                                                                          "Closes an effector of the cell.", kNames)
      .def(
          "_onStart", [](py::object self) { bind::callMethod(effectorOf(self), "close"); },
          "Log the start, look the effector up in the workspace and close it (NameError for a name it does not hold).");
  defineStep<SetEffectorPositions, kEffectorPositions, shown::execution_pb2::SetEffectorPositions>(
      m, "SetEffectorPositions", "set_effector_positions",
      "Sets an effector of the cell to the joint positions it carries (what they mean is the effector's: a Robotiq "
      "2F-85 takes its opening, a Franka hand its two fingers).",
      "A step of project called name; positions is stored as a new np.array() of it (the default a new empty one), "
      "the effector name as given; nothing is checked.")
      .def(
          "_onStart",
          [](py::object self) {
            // Resolved before the positions are read, so an unknown effector name is the first
            // error raised.
            py::object effector = effectorOf(self);
            bind::callMethod(effector, "setPositions", setting(self, "_positions"));
          },
          "Log the start, look the effector up and hand it the \"Positions\"; the effector counts them (its "
          "AssertionError or its chain's ValueError).");
}

// Aligning writes the item's pose once, while attaching and detaching change what the robot holds.
// To carry an item at the tool pose, a program aligns it first and attaches it next, since
// attaching keeps the offset the item has at that moment.
void bindItemSteps(py::module_& m) {
  defineStep<AlignItemToTool, kAlign, shown::execution_pb2::AlignItemToTool>(
      m, "AlignItemToTool", "align_item_to_tool",
      "Puts an item's base pose (and its task regions) at the tool pose of a robot's tool frame; the item does not "
      "follow the robot afterwards.",
      kNames)
      .def(
          "_onStart",
          [](py::object self) {
            logExecuting(self);
            py::object robot = lookUp(self, "getRobot", "_robot");
            // The frame is asked of the robot just found, not of the workspace, so this line
            // cannot move above the robot's lookup.
            py::object tool = bind::callMethod(robot, "getToolFrame", setting(self, "_tool"));
            py::object item = lookUp(self, "getItem", "_item");
            // The tool pose is computed as an argument, before setBasePose is entered, so an error
            // in getToolPose also leaves the item where it was.
            bind::callMethod(item, "setBasePose", py::arg("pose") = bind::callMethod(tool, "getToolPose"));
          },
          "Log the start, look up the robot, its own tool frame and the item (NameError, KeyError), then move the "
          "item to the tool pose.");
  defineStep<AttachItemToTool, kGrasp, shown::execution_pb2::AttachItemToTool>(
      m, "AttachItemToTool", "attach_item_to_tool",
      "Makes an item a grasped item of a robot: from then on it keeps its offset to the robot's interface link as "
      "the joints move.",
      kNames)
      .def(
          "_onStart", [](py::object self) { grasp(self, "_attachGraspedItem"); },
          "Log the start, look up the robot and the item (NameError), and let the robot grasp the item where it is.");
  // Releasing goes through the same two lookups as grasping, so the item's name must still be
  // known to the workspace at that time.
  defineStep<DetachItemFromTool, kGrasp, shown::execution_pb2::DetachItemFromTool>(
      m, "DetachItemFromTool", "detach_item_from_tool", "Lets a robot release a grasped item, which stays where it is.",
      kNames)
      .def(
          "_onStart", [](py::object self) { grasp(self, "_detachGraspedItem"); },
          "Log the start, look up the robot and the item (NameError), and let the robot release the item; an item "
          "it does not hold only logs an error.");
}

}  // namespace halvorn::behavior
