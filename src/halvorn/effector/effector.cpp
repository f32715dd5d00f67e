/*
 * Gives a cell its grippers: nodes that own a chain and keep the commanded values beside it. A
 * command goes to the chain first and is stored only once the chain has taken it. A preset may
 * convert on the way, as the Robotiq one turns an opening into six angles and back again on
 * reading. Restoring a state tests the positions before it sets the pose. The base class has to be
 * bound before the presets, which derive from it and add themselves to the lists that the factory
 * and the exact-class test use.
 */
#include "effector/effector.h"

#include <string>

#include "common/errors.h"
#include "common/exact_classes.h"
#include "common/kinds.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/numpy.h"
#include "common/shown.h"
#include "common/tree.h"
#include "conversions/conversions.h"
#include "dynamics/link.h"
#include "node/placed.h"
#include "property/settings.h"

namespace halvorn::effector {
namespace {

// Read at each use, like the module's global of the same name.
py::object resourcePath() { return py::module_::import("halvorn.effector").attr("RESOURCE_PATH"); }

// The presets in the order the factory tests their members.
bind::Family& effectors() {
  // Held by pointer and not deleted: a static held by value would be destroyed at process exit,
  // when the interpreter may be gone and no Python reference may be released any more.
  static auto* family = new bind::Family({"effector_pb2", "EffectorConfig"}, node::kWorkspaceOwner,
                                         "Unsupported effector: {}");  // outlives finalisation
  return *family;
}

// Filled as the classes are bound. A Python subclass does not get in, so isExactly answers false
// for an object that may override a step.
bind::ExactClasses& exactClasses() {
  static auto* classes = new bind::ExactClasses();  // outlives finalisation
  return *classes;
}

// Reads past getPositions, so no override gets in between: for a Robotiq gripper that has been
// moved these are the six angles, not the one opening.
py::object storedPositions(py::handle self) { return self.attr("_positions").attr("_data"); }

// py::float_ converts as Python's float() does, so a subclass may give an int; a value that is no
// number raises.
double constant(py::handle self, const char* name) { return py::float_(self.attr(name)).cast<double>(); }

// A preset: the base constructor with the class's constants, read through the object so that a
// subclass's own take effect; then closed.
void initPreset(py::handle self, py::handle workspace, py::handle name) {
  // Effector::init opens a construct of its own inside this one. The outer one takes in the
  // closing too, so a gripper that cannot be closed counts as a failed constructor and does not
  // stay registered.
  node::Node::construct(self, [&] {
    Effector::init(self, workspace, name, self.attr("_REL_ZDF_FILENAME"), self.attr("_NUM_DOF"),
                   self.attr("_OPENED_M"), self.attr("_CLOSED_M"));
    // Has to follow init, which stores the closed positions that close() reads. The call goes
    // through the object, so overrides of close and setPositions run.
    bind::callMethod(self, "close");
  });
}

// The Robotiq linkage: one opening in metres drives six joints by one angle q, in the pattern
// q, q, -q, q, q, -q.
py::object robotiqAngles(py::handle self, py::handle positions) {
  // readVector refuses any count but one, so index 0 exists.
  const double opening = bind::readVector(positions, 1)[0];
  // With the constants bound below, the open 0.096 m gives q = 0.85 - 7.75 * 0.096 = 0.106 and the
  // closed 0.01 m gives 0.7725: the wider the opening, the smaller the angle.
  const double q = constant(self, "_OFFSET_RAD") + constant(self, "_RATIO_RAD_PER_M") * opening;
  const double angles[] = {q, q, -q, q, q, -q};
  return bind::newArray(angles, 6);
}

// Calls the base function directly, since a call through the object would come back here. What
// ends up stored is therefore the six angles.
void setRobotiqPositions(py::object self, py::object positions) {
  Effector::setPositions(self, robotiqAngles(self, positions));
}

// The setPositions of the base class and of the Robotiq model, whose refusals _setState can tell
// before it stores anything, set when the classes are bound (references held for good).
struct OwnSetPositions {
  py::handle base, robotiq;
};
// A plain static will do here: a py::handle has no destructor that touches Python, so nothing runs
// at exit.
OwnSetPositions& ownSetPositions() {
  static OwnSetPositions functions;
  return functions;
}

// Raises what self.setPositions(positions) would refuse, when it is one of ours; changes nothing.
void checkPositions(py::handle self, py::handle positions) {
  // An override from any other class matches neither branch and is not tested ahead. The Robotiq
  // branch converts first because the chain has to be asked about the six angles; the single
  // opening would be refused for its count.
  if (bind::usesMethod(self, "setPositions", ownSetPositions().base))
    dynamics::checkPositions(self.attr("_chain"), positions);
  else if (bind::usesMethod(self, "setPositions", ownSetPositions().robotiq))
    dynamics::checkPositions(self.attr("_chain"), robotiqAngles(self, positions));
}

// The base pose, then the positions (the model's override), all or none.
void applyState(py::object self, py::object state) {
  // The test is passed apart from the two setters, so that refused positions show before the base
  // pose has changed.
  node::applyBasePoseAndPositionsState(
      self, state, [&](const py::object& positions) { checkPositions(self, positions); },
      [&](const py::object& pose) { bind::callMethod(self, "setBasePose", py::arg("pose") = pose); },
      [&](const py::object& positions) { bind::callMethod(self, "setPositions", py::arg("positions") = positions); });
}

// The opening, back from the first angle alone.
py::object robotiqPositions(py::object self) {
  // The first angle is +q in the pattern, so it is enough: 0.106 gives (0.106 - 0.85) / -7.75 =
  // 0.096. The ratio divides here, so a subclass that replaces it must keep it from zero.
  const double angle = py::float_(storedPositions(self)[py::int_(0)]).cast<double>();
  const double opening = (angle - constant(self, "_OFFSET_RAD")) / constant(self, "_RATIO_RAD_PER_M");
  return bind::newArray(&opening, 1);
}

// Binds one preset: the constants that initPreset reads, the constructor, the empty settings, then
// the two registrations. `name` serves both as the Python class's name and as that of its message
// in effector_pb2. The _getConfig lambda captures the pointer and not the text, so `name` must
// outlive the module, as a literal does; `member` is the field of EffectorConfig that selects this
// class.
template <class Preset, class Message>
bind::ModelClass<Preset, Effector> bindPreset(py::module_& m, const char* name, const char* file, int num_dof,
                                              py::list opened, py::list closed, const char* member, const char* doc) {
  bind::ModelClass<Preset, Effector> cls(m, name, doc);
  cls.cls().attr("_REL_ZDF_FILENAME") = file;
  cls.cls().attr("_NUM_DOF") = num_dof;
  // The list itself becomes each gripper's _opened_positions, so a change made to it in place
  // reaches every gripper that uses it.
  cls.cls().attr("_OPENED_M") = opened;
  cls.cls().attr("_CLOSED_M") = closed;
  cls.init([](py::object self, shown::Workspace workspace, shown::Str name) { initPreset(self, workspace, name); },
           py::arg("workspace"), py::arg("name"),
           "A gripper registered in workspace as name, its chain loaded from the class's _REL_ZDF_FILENAME under "
           "the resource folder, commanded by _NUM_DOF values between _CLOSED_M and _OPENED_M; it starts closed.")
      .def(
          "_getConfig", [name](py::object) -> Message { return bind::messageClass("effector_pb2", name)(); },
          (std::string("A new, empty effector_pb2.") + name + ": the model has no settings.").c_str())
      .def(
          "_setConfig", [](py::object, Message) {}, py::arg("config"),
          (std::string("Take an effector_pb2.") + name + "; there is nothing to change.").c_str());
  effectors().add(cls.cls(), member);
  exactClasses().add(cls.cls());
  return cls;
}

}  // namespace

void Effector::init(py::handle self, py::handle workspace, py::handle name, py::handle file, py::handle num_dof,
                    py::handle opened_positions, py::handle closed_positions) {
  // One construct spans all the steps, so a failure in a later one also undoes the registration in
  // the workspace.
  node::Node::construct(self, [&] {
    // The resource path is read on this call: replacing the module's RESOURCE_PATH counts for
    // effectors built afterwards.
    node::initFromResource(self, workspace, name, resourcePath(), file);
    py::module_ builtins = py::module_::import("builtins");
    property::registerAccessorSetting(self, "_num_dof", "Degrees of Freedom", builtins.attr("int"), num_dof,
                                      "getNumDofs", nullptr);
    // The bounds go in as closed, then opened, which is lower before upper for both presets: 0.01
    // to 0.096 and 0.0 to 0.04.
    property::registerAccessorSetting(self, "_positions", "Joint Positions", bind::numpy().attr("ndarray"),
                                      bind::numpy().attr("zeros")(num_dof), "getPositions", "setPositions", "rad | m",
                                      {py::reinterpret_borrow<py::object>(closed_positions),
                                       py::reinterpret_borrow<py::object>(opened_positions)});
    py::setattr(self, "_opened_positions", opened_positions);
    py::setattr(self, "_closed_positions", closed_positions);
  });
}

// Copied before the chain is called: input that does not convert to floats raises while the chain
// is still unmoved, and later changes to the caller's array do not reach the stored one.
void Effector::setPositions(py::handle self, py::handle positions) {
  py::array_t<double> values = bind::copyToFloatArrayFast(positions);
  self.attr("_chain").attr("setPositions")(py::arg("positions") = positions);
  // Replaces the array instead of writing into it, so one handed out earlier by getPositions keeps
  // its old values.
  py::setattr(self.attr("_positions"), "_data", values);
}

bool Effector::isExactly(py::handle obj) {
  return exactClasses().has(obj);
}

void bindModule(py::module_& m) {
  // Imported before any class is bound, because pybind11 needs the base classes registered first.
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.node");
  py::module_::import("halvorn.conversions");
  py::module_::import("draxen.api.effector_pb2");
  m.doc() = "Effectors: the effector node and the preset grippers (Robotiq 2F-85, Franka hand).";
  // resourcePath reads this attribute, so rebinding the one in halvorn.constants after the import
  // changes nothing here.
  m.attr("RESOURCE_PATH") = py::module_::import("halvorn.constants").attr("RESOURCE_PATH");
  // The workspace module imports this one: annotations name its class through a type variable.
  m.attr("Workspace") = py::module_::import("typing").attr("TypeVar")("Workspace");

  bind::ModelClass<Effector, node::Node> cls(
      m, "Effector",
      "A tool carried at the end of an arm: a node whose chain comes from a chain description file in the "
      "resource folder, with commanded positions (\"Joint Positions\", bounded by the closed and open positions) "
      "and the open and close operations.");
  cls.init(
         [](py::object self, shown::Workspace workspace, shown::Str name, shown::Path file, shown::Int num_dof,
            shown::ArrayLike opened_positions, shown::ArrayLike closed_positions) {
           Effector::init(self, workspace, name, file, num_dof, opened_positions, closed_positions);
         },
         py::arg("workspace"), py::arg("name"), py::arg("file"), py::arg("num_dof"), py::arg("opened_positions"),
         py::arg("closed_positions"),
         "An effector registered in workspace as name, its chain loaded from file (relative to the resource folder), "
         "commanded by num_dof values; opened_positions and closed_positions are kept as given. The chain is not "
         "moved: the stored positions start as num_dof zeros. A constructor that fails leaves nothing registered.")
      .def(
          "getNumDofs", [](py::object self) -> shown::Int { return self.attr("_num_dof").attr("_data"); },
          "The number of commanded values: the data of \"Degrees of Freedom\".")
      .def(
          "open",
          [](py::object self) {
            bind::callMethod(self, "setPositions", py::arg("positions") = self.attr("_opened_positions"));
          },
          "setPositions(positions=the open positions), through the object.")
      .def(
          "close",
          [](py::object self) {
            bind::callMethod(self, "setPositions", py::arg("positions") = self.attr("_closed_positions"));
          },
          "setPositions(positions=the closed positions), through the object.")
      .def(
          "setPositions", [](py::object self, shown::ArrayLike positions) { Effector::setPositions(self, positions); },
          py::arg("positions"),
          "Hand positions to the chain (one value per joint position); then store them as a new float64 array. "
          "Nothing else is checked. The chain's ValueError \"Chain expected {} positions, {} were provided\" for "
          "another count, with the stored positions kept.")
      .def(
          "getPositions", [](py::object self) -> shown::NdArray { return storedPositions(self); },
          "The stored positions (the data of \"Joint Positions\") itself.");
  // Since the state is made from getPositions(), a Robotiq gripper's holds one opening, which
  // _setState then has to convert again through setPositions.
  cls.def(
         "_getState",
         [](py::object self) -> shown::effector_pb2::EffectorState {
           return node::basePoseAndPositionsState(self, "effector_pb2", "EffectorState");
         },
         "A new effector_pb2.EffectorState of the base pose and of getPositions() (the model's commanded values).")
      .def("_setState", shown::as<void(py::object, shown::effector_pb2::EffectorState)>(&applyState), py::arg("state"),
           "setBasePose with state.base_pose, then setPositions with state.joint_positions (the model's overrides "
           "run). A state whose positions are refused leaves the effector as it was, its base pose the same "
           "object.");
  // The presets join the family further down, through bindPreset; the order of those calls is the
  // order in which the factory tests the members.
  effectors().define<shown::effector_pb2::EffectorConfig, shown::Workspace>(
      cls,
      "Effector._getConfig(effector): a new effector_pb2.EffectorConfig with the member of the effector's exact "
      "class set. Any other class, subclasses of the presets included, raises TypeError \"Unsupported effector: "
      "{name}\".",
      "A new preset effector registered in workspace as name: the first kind set in config (robotiq_gripper_2f85, "
      "then franka_hand), built closed, then its member applied. TypeError \"Unsupported effector: {name}\" when "
      "neither is set; nothing is built. A member that cannot be applied leaves nothing registered.");
  exactClasses().add(cls.cls());
  // release() gives up the reference without dropping it, so the function stays alive and
  // checkPositions can go on comparing against it.
  ownSetPositions().base = py::getattr(cls.cls(), "setPositions").release();

  // Each list holds as many entries as the preset has commanded values: one opening for Robotiq,
  // two fingers for Franka.
  py::list robotiq_opened, robotiq_closed, franka_opened, franka_closed;
  robotiq_opened.append(0.096);
  robotiq_closed.append(0.01);
  franka_opened.append(0.04);
  franka_opened.append(0.04);
  franka_closed.append(0.0);
  franka_closed.append(0.0);
  auto robotiq = bindPreset<RobotiqGripper2F85, shown::effector_pb2::RobotiqGripper2F85>(
      m, "RobotiqGripper2F85", "robotiq_description/robotiq_2f_85/robotiq_2f_85.zdf", 1, robotiq_opened,
      robotiq_closed, "robotiq_gripper_2f85",
      "The Robotiq 2F-85 gripper: commanded by its opening in metres, which turns its six linkage joints by "
      "q = _OFFSET_RAD + _RATIO_RAD_PER_M * opening, in the pattern q, q, -q, q, q, -q.");
  // Setting these after bindPreset is early enough, as they are read when a gripper is built,
  // moved or asked for its opening.
  robotiq.cls().attr("_OFFSET_RAD") = 0.85;
  robotiq.cls().attr("_RATIO_RAD_PER_M") = -7.75;
  robotiq
      .def("setPositions", shown::as<void(py::object, shown::ArrayLike)>(&setRobotiqPositions), py::arg("positions"),
           "positions holds one opening in metres (AssertionError for any other count, nothing changed); its angle q "
           "goes to the six joints as q, q, -q, q, q, -q. No limit is applied.")
      .def("getPositions", shown::as<shown::NdArray(py::object)>(&robotiqPositions),
           "A new one-element array: the opening that the first stored angle stands for.");
  // Taken after the def above: before it, the lookup would find the inherited base function, and
  // Robotiq states would match neither branch of checkPositions.
  ownSetPositions().robotiq = py::getattr(robotiq.cls(), "setPositions").release();
  // Binds no setPositions of its own, so states of this class take the first branch of
  // checkPositions.
  bindPreset<FrankaHand, shown::effector_pb2::FrankaHand>(
      m, "FrankaHand", "franka_description/hand/hand.zdf", 2, franka_opened, franka_closed, "franka_hand",
      "The Franka hand: commanded by its two finger positions in metres, which go to its chain "
      "unchanged.");
}

}  // namespace halvorn::effector
