/*
 * Turns robots into RobotConfig messages and back, and binds the four preset arms and the custom
 * robot. A shared family table links each class to its member of the message, while two hooks
 * write and apply what every kind carries: the effector's name and the tool frames. A preset's own
 * message holds just a network address, since its chain comes from class constants; a custom
 * robot's message holds the whole chain, which is rebuilt in place on loading. bindConfig has to
 * store the constructor defaults before any robot of these classes is built, and the order in
 * which it adds the classes decides which member wins.
 */
#include "robot/config.h"

#include <string>
#include <vector>

#include "common/errors.h"
#include "common/kinds.h"
#include "common/messages.h"
#include "common/numpy.h"
#include "common/shown.h"
#include "dynamics/link.h"

namespace halvorn::robot {
namespace {

std::string text(py::handle value) { return py::str(value); }

// What the Robot constructor takes when an argument is left out, as it was when the class was
// made: the presets leave the mesh folder and the bounds to it.
struct RobotDefaults {
  // Empty until bindConfig fills them, which it does before it binds the classes whose
  // constructors read them.
  py::object mesh_file_path, min_positions, max_positions;
};
RobotDefaults& robotDefaults() {
  static auto* defaults = new RobotDefaults();  // outlives finalisation
  return *defaults;
}

// The attached effector's name and the tool frames, written before the member.
void writeCarried(py::handle robot, py::handle config) {
  // Called without an argument this reads the name; applyCarried passes one to write it. A
  // protobuf string field refuses None, so with no effector the field is left unset.
  py::object effector = robot.attr("_effector_name")();
  if (!effector.is_none()) config.attr("effector") = effector;
  py::object frames = config.attr("tool_frames");
  // Taken whole first: a tool frame's _getConfig may run any code.
  for (py::handle entry : bind::snapshot(robot.attr("_tool_frames").attr("items")())) {
    // Made before the map is touched, so a _getConfig that raises leaves no blank entry for its
    // frame.
    py::object frame_config = bind::callMethod(entry[py::int_(1)], "_getConfig");
    // A protobuf map of messages refuses item assignment. Reading a key creates its entry, which
    // is then filled by copying.
    frames.attr("__getitem__")(entry[py::int_(0)]).attr("CopyFrom")(frame_config);
  }
}

// After the member: the effector's name, then each tool frame made and added. The frames made go
// into `made`, so a later failure withdraws them with the robot.
void applyCarried(py::handle robot, py::handle workspace, py::handle config, std::vector<py::object>& made) {
  // Passed on as it stands: an unset field reaches the robot as an empty string, not as None.
  robot.attr("_effector_name")(config.attr("effector"));
  py::object tool_frame = py::module_::import("halvorn.tool").attr("ToolFrame");
  for (py::handle entry : bind::snapshot(config.attr("tool_frames").attr("items")())) {
    // Recorded before the frame is added to the robot, so a frame that addToolFrame refuses is in
    // the list and gets withdrawn too.
    made.push_back(tool_frame.attr("_CreateFromConfig")(
        py::arg("workspace") = workspace, py::arg("config") = entry[py::int_(1)], py::arg("name") = entry[py::int_(0)]));
    robot.attr("addToolFrame")(py::arg("tool_frame") = made.back());
  }
}

// A custom robot starts as one link, "{name}-base", that its member then replaces.
void oneLinkStart(py::dict& arguments) {
  // These stand in for constructor arguments until setCustomConfig loads the message. A robot
  // named "arm" starts with the interface link "arm-base", and its empty list of names matches a
  // single link, which has no moving joints, so the count check in initCustom passes.
  arguments["file"] = "";
  arguments["dof_names"] = py::list();
  arguments["interface_link"] = text(arguments["name"]) + "-base";
}

// The kinds in the order the factory tests their members: the presets, then the custom robot;
// the effector's name and the tool frames around them.
bind::Family& robots() {
  static auto* family = new bind::Family({"robot_pb2", "RobotConfig"}, node::kWorkspaceOwner, "Unsupported robot: {}",
                                         {&writeCarried, nullptr, &applyCarried});  // outlives finalisation
  return *family;
}

// Read at each use, like the module's global of the same name.
py::object resourcePath() { return py::module_::import("halvorn.robot").attr("RESOURCE_PATH"); }

// A preset: the robot constructor with the class's constants, read through the object so that a
// subclass's own take effect.
void initPreset(py::handle self, py::handle workspace, py::handle name, py::handle ip_address) {
  // The look-ups and the last setattr run inside construct as well, so an error in any of them is
  // covered by the promise that a failed constructor leaves nothing registered.
  node::Node::construct(self, [&] {
    py::object file =
        py::module_::import("os").attr("path").attr("join")(resourcePath(), self.attr("REL_ZDF_FILENAME"));
    // The mesh folder and bounds are those stored when the module was bound, while the chain file
    // above uses RESOURCE_PATH as it is now. A script that changes RESOURCE_PATH later moves the
    // chain file but not the mesh folder.
    const RobotDefaults& defaults = robotDefaults();
    Robot::init(self, workspace, name, file, self.attr("NUM_DOF"), self.attr("INTERFACE_LINK"), defaults.mesh_file_path,
                self.attr("DISPLAY_LINK_FRAMES"), defaults.min_positions, defaults.max_positions);
    py::setattr(self, "_ip_address", ip_address);
  });
}

struct Preset {
  // Serves twice: as the name of the Python class and as the name of its message in robot_pb2.
  const char* name;
  int num_dof;
  // Relative to the resource folder; os.path.join would drop that folder if this were an absolute
  // path.
  const char* file;
  const char* interface_link;
  std::vector<const char*> display_link_frames;
  const char* ip_address;
  // The field of RobotConfig that holds this kind's message.
  const char* member;
  const char* doc;
};

// T is the C++ class being bound, and Message is the type its signatures show. The constants go on
// the class as plain attributes, where initPreset reads them through the object, so a subclass
// needs only to set its own NUM_DOF or file name to change the arm it builds.
template <class T, class Message>
void bindPreset(py::module_& m, const Preset& preset) {
  bind::ModelClass<T, Robot> cls(m, preset.name, preset.doc);
  py::list frames;
  for (const char* link : preset.display_link_frames) frames.append(link);
  cls.cls().attr("NUM_DOF") = preset.num_dof;
  cls.cls().attr("REL_ZDF_FILENAME") = preset.file;
  cls.cls().attr("INTERFACE_LINK") = preset.interface_link;
  cls.cls().attr("DISPLAY_LINK_FRAMES") = frames;
  // A copy for the _getConfig lambda, which runs long after the Preset passed to this call is
  // gone.
  const std::string message = preset.name;
  cls.init([](py::object self, shown::Workspace workspace, shown::Str name,
              shown::Str ip_address) { initPreset(self, workspace, name, ip_address); },
           py::arg("workspace"), py::arg("name"), py::arg("ip_address") = preset.ip_address,
           "An arm registered in workspace as name: its chain is the class's REL_ZDF_FILENAME under the resource "
           "folder, with NUM_DOF joints, carrying on INTERFACE_LINK, drawing the frames of DISPLAY_LINK_FRAMES. "
           "ip_address is only kept. A constructor that fails leaves nothing registered.")
      .def(
          "_getConfig",
          [message](py::object self) -> Message {
            py::object config = bind::messageClass("robot_pb2", message.c_str())();
            config.attr("ip_address") = self.attr("_ip_address");
            return config;
          },
          ("A new robot_pb2." + message + " of the network address.").c_str())
      .def(
          "_setConfig",
          [](py::object self, Message config) { py::setattr(self, "_ip_address", config.attr("ip_address")); },
          py::arg("config"), ("Keep the ip_address of a robot_pb2." + message + ", whatever it holds.").c_str());
  robots().add(cls.cls(), preset.member);
  Robot::addExactClass(cls.cls());
}

// One name per position of the chain, or the positions the robot writes into its state could not
// be loaded back into it.
void requireNamePerJoint(py::handle self, size_t names, long long joints) {
  // Six names for a chain of seven moving joints give "Custom robot 'arm' has 6 joint names for
  // the 7 moving joints of its chain". No names and no moving joints is a match.
  if (static_cast<long long>(names) == joints) return;
  bind::raiseValueError("Custom robot '" + text(bind::callMethod(self, "name")) + "' has " + std::to_string(names) +
                        " joint names for the " + std::to_string(joints) + " moving joints of its chain");
}

void initCustom(py::handle self, py::handle workspace, py::handle name, py::handle file, py::handle dof_names,
                py::handle interface_link, py::handle mesh_file_path, py::handle display_link_frames) {
  node::Node::construct(self, [&] {
    const RobotDefaults& defaults = robotDefaults();
    // The joint count handed to Robot::init comes from the names alone; whether the chain agrees
    // is settled further down.
    const size_t names = py::len(dof_names);
    Robot::init(self, workspace, name, file, py::int_(names), interface_link, mesh_file_path, display_link_frames,
                defaults.min_positions, defaults.max_positions);
    // The chain can be counted only after Robot::init has loaded it. By then the robot may be
    // registered, and raising inside construct is what takes it out again.
    requireNamePerJoint(self, names, bind::callMethod(self.attr("_chain"), "dofs").cast<long long>());
    py::setattr(self, "_dof_names", dof_names);
  });
}

py::object customConfig(py::object self) {
  py::object config = bind::messageClass("robot_pb2", "CustomRobot")();
  // Protobuf refuses assignment to message fields and repeated fields, so the chain is copied in
  // and the names are appended to the new message's empty list.
  config.attr("chain").attr("CopyFrom")(self.attr("_chain").attr("_getConfig")());
  config.attr("dof_names").attr("extend")(self.attr("_dof_names"));
  // Only the name is kept, so loading has to find the link again in the chain it builds.
  config.attr("interface_link") = self.attr("_interface_link").attr("name")();
  return config;
}

// Searches the message rather than a built chain, so setCustomConfig can refuse an unknown link
// while the robot is still untouched. A chain without bodies names none and gives false.
bool namesBody(py::handle chain, py::handle link_name) {
  for (py::handle body : chain.attr("bodies"))
    if (py::object(body.attr("name")).equal(link_name)) return true;
  return false;
}

// Build-then-swap: the interface link and the joint names are checked against the message before
// anything changes, and a chain the build rejects leaves the robot as it was. The tool frames
// follow the interface link into the new chain; stored positions of another count become zeros,
// like the joints of the new chain.
void setCustomConfig(py::object self, py::object config) {
  py::object chain_config = config.attr("chain");
  py::object link_name = config.attr("interface_link");
  if (!namesBody(chain_config, link_name)) bind::raiseKeyError(link_name);
  // A list of its own, so the robot's names do not change when the caller later edits or reuses
  // the message.
  py::list dof_names(config.attr("dof_names"));
  // Counts the joints from the message, for the same reason as the link check above: nothing has
  // been built yet.
  requireNamePerJoint(self, dof_names.size(), dynamics::Chain::messageDofs(chain_config));
  py::object chain = self.attr("_chain");

  // The old base link leaves the origin link only once the new chain is built.
  py::object old_base = chain.attr("_getBaseLink")();
  // A chain that cannot be built raises here, before the robot's own fields change. old_base has
  // to be fetched before this call, because the rebuilt chain has a new base link.
  chain.attr("_setConfig")(py::arg("config") = chain_config);
  if (!old_base.is_none())
    self.attr("_workspace").attr("_getOriginLink")().attr("removeChild")(py::arg("link") = old_base);
  // Hangs the new base link under the workspace's origin link, where the old one was until the
  // lines above removed it.
  bind::callMethod(self, "_syncParentToOrigin");
  // Stored straight into the data, past the property's checks. The count and the names below come
  // from the same list, so they stay in step.
  py::setattr(self.attr("_num_dof"), "_data", py::int_(dof_names.size()));
  py::setattr(self, "_dof_names", dof_names);
  // The name is known to be among the message's bodies, and the link object has to come from the
  // new chain: the one held so far belongs to the old chain.
  py::object link = chain.attr("_findLink")(py::arg("name") = link_name);
  py::setattr(self, "_interface_link", link);

  for (py::handle frame : bind::snapshot(self.attr("_tool_frames").attr("values")())) {
    // A tool frame without a base link has nothing to hang and is passed over.
    py::object base = bind::callMethod(frame, "_getBaseLink");
    if (base.is_none()) continue;
    py::object previous = base.attr("parent")();
    // The base link leaves its old parent first, so that the replaced interface link does not go
    // on listing it as a child. A base link with no parent is simply attached.
    if (!previous.is_none()) previous.attr("removeChild")(py::arg("link") = base);
    bind::callMethod(frame, "_setParentLink", py::arg("link") = link);
  }
  py::object positions = self.attr("_positions");
  // Only the count is compared. Going from six joints to seven stores seven zeros, while another
  // chain with six joints keeps the six stored values, even if its joints differ.
  if (bind::itemCount(positions.attr("_data")) != static_cast<py::ssize_t>(dof_names.size()))
    py::setattr(positions, "_data", bind::numpy().attr("zeros")(dof_names.size()));
}

}  // namespace

// Takes Robot already bound as cls, and a module that already has RESOURCE_PATH and the two joint
// position bounds, since they are read on the first line.
void bindConfig(py::module_& m, bind::ModelClass<Robot, node::Node>& cls) {
  robotDefaults() = {m.attr("RESOURCE_PATH"), m.attr("PROP_MIN_JOINT_POSITIONS"), m.attr("PROP_MAX_JOINT_POSITIONS")};
  py::module_::import("halvorn.dynamics");
  robots().define<shown::robot_pb2::RobotConfig, shown::Workspace>(
      cls,
      "Robot._getConfig(robot): a new robot_pb2.RobotConfig of the attached effector's name (empty for none), the "
      "tool frames' configurations by name, and the member of the robot's exact class. Any other class, Robot and "
      "subclasses of the presets included, raises TypeError \"Unsupported robot: {name}\".",
      "A new robot registered in workspace as name: the first member set in config (franka_panda_robot, ur_3e_robot, "
      "ur_5e_robot, ur_10e_robot, then custom_robot) built and applied, then the attached effector's name written "
      "(the effector is not moved) and the tool frames made and added. TypeError \"Unsupported robot: {name}\" when "
      "no member is set. A failure leaves nothing registered.");

  // The calls from here on set the order in which members are tested, so moving one changes which
  // robot is built from a message with several members set. With both ur_3e_robot and custom_robot
  // set, the result is a UR3eRobot.
  bindPreset<FrankaPandaRobot, shown::robot_pb2::FrankaPandaRobot>(
      m, {"FrankaPandaRobot",
          7,
          "franka_description/panda/panda.zdf",
          "panda_link8",
          {"panda_link0", "panda_link8"},
          "172.16.0.2",
          "franka_panda_robot",
          "The Franka Emika Panda arm: seven joints, carrying on its flange."});
  // The three UR arms have the same joint count, links and default address; they differ in class
  // name, chain file, member and description.
  bindPreset<UR3eRobot, shown::robot_pb2::UR3eRobot>(m, {"UR3eRobot",
                                                         6,
                                                         "ur_description/ur3e/ur3e.zdf",
                                                         "ee_link",
                                                         {"base_link", "ee_link"},
                                                         "127.0.0.1",
                                                         "ur_3e_robot",
                                                         "The Universal Robots UR3e arm: six joints."});
  bindPreset<UR5eRobot, shown::robot_pb2::UR5eRobot>(m, {"UR5eRobot",
                                                         6,
                                                         "ur_description/ur5e/ur5e.zdf",
                                                         "ee_link",
                                                         {"base_link", "ee_link"},
                                                         "127.0.0.1",
                                                         "ur_5e_robot",
                                                         "The Universal Robots UR5e arm: six joints."});
  bindPreset<UR10eRobot, shown::robot_pb2::UR10eRobot>(m, {"UR10eRobot",
                                                           6,
                                                           "ur_description/ur10e/ur10e.zdf",
                                                           "ee_link",
                                                           {"base_link", "ee_link"},
                                                           "127.0.0.1",
                                                           "ur_10e_robot",
                                                           "The Universal Robots UR10e arm: six joints."});

  // Made once, like a default argument; never changed in place.
  py::list no_link_frames;
  bind::ModelClass<CustomRobot, Robot> custom(
      m, "CustomRobot",
      "A robot made from any chain description file, with one joint per name of dof_names; its configuration "
      "carries the chain itself.");
  // The default mesh folder is fixed here, when the class is bound, so a later change of
  // RESOURCE_PATH does not reach it. Unlike the presets, a custom robot can be given another
  // folder, but its position bounds are still the stored defaults.
  custom
      .init(
          [](py::object self, shown::Workspace workspace, shown::Str name, shown::Path file,
             shown::List<shown::Str> dof_names, shown::Str interface_link, shown::Path mesh_file_path,
             shown::List<shown::Str> display_link_frames) {
            initCustom(self, workspace, name, file, dof_names, interface_link, mesh_file_path, display_link_frames);
          },
          py::arg("workspace"), py::arg("name"), py::arg("file"), py::arg("dof_names"), py::arg("interface_link"),
          py::arg("mesh_file_path") = m.attr("RESOURCE_PATH"), py::arg("display_link_frames") = no_link_frames,
          "A robot registered in workspace as name, its chain loaded from file as given (meshes resolved against "
          "mesh_file_path), one joint per entry of dof_names (kept as given), carrying on the link interface_link. "
          "ValueError naming both counts unless dof_names has one name per moving joint of the chain. A "
          "constructor that fails leaves nothing registered.")
      .def("_getConfig", shown::as<shown::robot_pb2::CustomRobot(py::object)>(&customConfig),
           "A new robot_pb2.CustomRobot of the chain's message, the joint names and the interface link's name.")
      .def("_setConfig", shown::as<void(py::object, shown::robot_pb2::CustomRobot)>(&setCustomConfig),
           py::arg("config"),
           "Rebuild from a robot_pb2.CustomRobot: the chain (hung under the workspace origin again), the joint "
           "count and names, and the interface link, under which the tool frames now hang. Stored joint positions "
           "of another count become zeros. KeyError(interface_link) when the chain has no such link, ValueError "
           "naming both counts unless dof_names has one name per moving joint of the chain, and RuntimeError for a "
           "chain that cannot be built; the robot is then unchanged.");
  // Added last, so a preset member is preferred. The hook is needed because the message carries a
  // chain and no file: the constructor runs with the one-link arguments, then setCustomConfig puts
  // the message's chain in place.
  robots().add(custom.cls(), "custom_robot", &oneLinkStart);
  Robot::addExactClass(custom.cls());
}

}  // namespace halvorn::robot
