#include "robot/robot.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/exact_classes.h"
#include "common/logging.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/numpy.h"
#include "common/shown.h"
#include "common/tree.h"
#include "conversions/conversions.h"
#include "dynamics/joint.h"
#include "dynamics/link.h"
#include "effector/effector.h"
#include "entity/entity.h"
#include "item/item.h"
#include "node/placed.h"
#include "pose/pose.h"
#include "property/property.h"
#include "property/settings.h"
#include "robot/config.h"
#include "tool/tool_frame.h"

namespace halvorn::robot {
namespace {

std::string text(py::handle value) { return py::str(value); }

bind::ExactClasses& exactClasses() {
  static auto* classes = new bind::ExactClasses();  // outlives finalisation
  return *classes;
}

// The attribute names the hot paths read, interned once.
struct Names {
  bind::Name chain{"_chain"}, positions{"_positions"}, data{"_data"}, interface_link{"_interface_link"},
      effector_name{"_effector_name"}, workspace{"_workspace"}, grasped_items{"_grasped_items"}, item{"_item"},
      pose{"_pose"}, task_region_names{"_task_region_names"};
};
const Names& names() {
  static const auto* interned = new Names();  // outlives finalisation
  return *interned;
}

py::object attribute(py::handle self, const bind::Name& name) {
  py::handle value = bind::dictItem(self, name);
  return value ? py::reinterpret_borrow<py::object>(value) : self.attr(py::handle(name.ptr()));
}

py::object positionsSetting(py::handle self) { return attribute(self, names().positions); }

// The data of a setting: read from the __dict__ of exactly our record class.
py::object settingData(py::handle setting) {
  if (bind::isExactly<property::Property>(setting))
    if (py::handle data = bind::dictItem(setting, names().data)) return py::reinterpret_borrow<py::object>(data);
  return setting.attr(py::handle(names().data.ptr()));
}

// The values of a plain vector of floats (bind::readPlainFloats), held without allocating for arms
// of up to 16 positions.
class PlainFloats {
 public:
  bool read(py::handle values) {
    return bind::readPlainFloats(values, [this](Py_ssize_t n) { return reserve(n); });
  }
  const double* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  double* reserve(Py_ssize_t n) {
    size_ = static_cast<size_t>(n);
    if (size_ > kInline) {
      heap_.resize(size_);
      data_ = heap_.data();
    }
    return data_;
  }
  static constexpr size_t kInline = 16;
  double inline_[kInline];
  std::vector<double> heap_;
  double* data_ = inline_;
  size_t size_ = 0;
};

py::object positionsSetting(py::handle self);

// The stored positions become a float64 array of the n values: the one stored, written in place,
// when no one else can see it, else a new one.
void storePositions(py::handle self, const double* values, size_t n) {
  py::object setting = positionsSetting(self);
  if (bind::isExactly<property::Property>(setting)) {
    py::handle stored = bind::dictItem(setting, names().data);
    if (stored && bind::overwriteUnshared(stored, values, static_cast<py::ssize_t>(n))) return;
  }
  py::array_t<double> copy(static_cast<py::ssize_t>(n));
  if (n) std::memcpy(copy.mutable_data(), values, n * sizeof(double));
  py::setattr(setting, "_data", copy);
}

py::object attribute(py::handle self, const char* name) {
  py::handle value = bind::dictItem(self, name);
  return value ? py::reinterpret_borrow<py::object>(value) : self.attr(name);
}

// A new Pose of the numbers: each robot move hands every carried object a new one.
py::object poseObject(const core::RigidTransform& pose, pose::PoseSite& site) {
  py::object made = py::reinterpret_steal<py::object>(site.make(pose::Pose::fromTransform(pose)));
  if (!made) throw py::error_already_set();
  return made;
}

// [None] followed by the names of the workspace's effectors: the choices of "Attached Effector".
py::list effectorChoices(py::object robot) {
  py::list choices;
  choices.append(py::none());
  for (py::handle name : robot.attr("_workspace").attr("getEffectors")()) choices.append(name);
  return choices;
}

// What getEffector does: None for no name or an empty one, else the workspace's effector.
py::object attachedEffector(py::handle self) {
  py::object name = settingData(attribute(self, names().effector_name));
  if (name.is_none() || (PyUnicode_Check(name.ptr()) && PyUnicode_GET_LENGTH(name.ptr()) == 0)) return py::none();
  return node::Node::lookUp(attribute(self, names().workspace), "_effectors", "getEffector", name);
}

// The interface link's world pose during one move. Composed without calling Python, it is
// composed once and used for everything placed at it; otherwise every sync asks the link again.
class InterfacePose {
 public:
  explicit InterfacePose(py::handle self) : self_(self) {}

  core::RigidTransform get() {
    if (value_) return *value_;
    bool in_cpp = false;
    const core::RigidTransform pose = Robot::interfacePose(self_, &in_cpp);
    if (in_cpp) value_ = pose;
    return pose;
  }
  // What a sync that places nothing does: the link is asked all the same, and an answer made in
  // C++ needs only the frame.
  void ask() {
    if (value_) return;
    py::object link = attribute(self_, names().interface_link);
    if (bind::isExactly<dynamics::Link>(link)) dynamics::worldFrameOf(link);
    else get();
  }

 private:
  py::handle self_;
  std::optional<core::RigidTransform> value_;
};

// Moves the effector, if any, to the interface link. Our own effector classes are placed in C++.
void syncEffector(py::handle self, bool own, InterfacePose& where) {
  py::object effector = own ? attachedEffector(self) : bind::callMethod(self, "getEffector");
  if (!bind::isTrue(effector)) return;
  static auto* site = new pose::PoseSite();  // outlives finalisation
  py::object pose = poseObject(where.get(), *site);
  if (effector::Effector::isExactly(effector)) entity::Entity::setOwnBasePose(effector, pose);
  else bind::callMethod(effector, "setBasePose", py::arg("pose") = pose);
}

// A field of a grasped-item record: from the __dict__ of exactly our record class.
py::object recordField(py::handle record, const bind::Name& name) {
  if (bind::isExactly<GraspedItem>(record))
    if (py::handle value = bind::dictItem(record, name)) return py::reinterpret_borrow<py::object>(value);
  return record.attr(py::handle(name.ptr()));
}

// An item of exactly one of our classes with no task region: what its setBasePose does then is
// the entity's alone (there is no region to look up or to move).
bool placedAsEntity(py::handle item) {
  if (!bind::isExactly<item::Item>(item) && !bind::isExactly<item::CustomItem>(item) &&
      !bind::isExactly<item::Desk>(item))
    return false;
  py::handle regions = bind::dictItem(item, names().task_region_names);
  return regions && PyAnySet_CheckExact(regions.ptr()) && PySet_GET_SIZE(regions.ptr()) == 0;
}

// Every grasped item to the interface link's world pose composed with its relative pose, in the
// order they were attached.
void syncGraspedItems(py::handle self, InterfacePose& where) {
  py::object table = attribute(self, names().grasped_items);
  if (!PyDict_Check(table.ptr())) bind::raiseTypeError("_grasped_items must be a dict");
  // Asked of the link even when nothing is grasped, as every sync does (in C++ that costs little:
  // the frames it makes are the ones the next world pose read needs).
  if (PyDict_GET_SIZE(table.ptr()) == 0) {
    where.ask();
    return;
  }
  const core::RigidTransform world = where.get();
  // Taken whole first: an item's setBasePose may run any code, attaching or detaching included.
  const std::vector<py::object> records = bind::dictValues(table);
  py::object world_object;
  const double tol = pose::smallAngleTol();
  static auto* site = new pose::PoseSite();  // outlives finalisation
  for (const py::object& record : records) {
    py::object item = recordField(record, names().item), relative = recordField(record, names().pose);
    py::object pose;
    if (bind::isExactly<pose::Pose>(relative)) {
      pose = poseObject(world.compose(bind::exactCppPart<pose::Pose>(relative).transform(), tol), *site);
    } else {
      if (!world_object) world_object = poseObject(world, *site);
      pose = py::reinterpret_steal<py::object>(PyNumber_MatrixMultiply(world_object.ptr(), relative.ptr()));
      if (!pose) throw py::error_already_set();
    }
    if (placedAsEntity(item)) entity::Entity::setOwnBasePose(item, pose);
    else bind::callMethod(item, "setBasePose", py::arg("pose") = pose);
  }
}

void setBasePose(py::object self, bind::Instance<pose::Pose> pose, py::object sync_effector) {
  const bool own = Robot::isExactly(self);
  if (own) entity::Entity::setOwnBasePose(self, pose);
  else entity::Entity::setBasePose(self, pose);
  if (!bind::isTrue(sync_effector)) return;
  if (own) {
    InterfacePose where(self);
    syncEffector(self, true, where);
  } else {
    bind::callMethod(self, "_syncEffectorPose");
  }
}

void attachGraspedItem(py::object self, bind::Instance<item::Item> checked) {
  const py::object& item = checked.object();
  py::object world = self.attr("_interface_link").attr("getWorldPose")();
  py::object base = bind::callMethod(item, "getBasePose");
  py::object inverse = bind::callMethod(world, "inverse");
  py::object relative = py::reinterpret_steal<py::object>(PyNumber_MatrixMultiply(inverse.ptr(), base.ptr()));
  if (!relative) throw py::error_already_set();
  py::object record = py::type::of<GraspedItem>()(py::arg("item") = item, py::arg("pose") = relative);
  py::dict(self.attr("_grasped_items"))[bind::callMethod(item, "name")] = record;
}

void detachGraspedItem(py::object self, bind::Instance<item::Item> checked) {
  const py::object& item = checked.object();
  py::object name = bind::callMethod(item, "name");
  py::dict grasped = self.attr("_grasped_items");
  if (!grasped.contains(name)) {
    bind::logError("Item '" + text(name) + "' not currently grasped");
    return;
  }
  if (PyDict_DelItem(grasped.ptr(), name.ptr()) < 0) throw py::error_already_set();
}

py::object robotState(py::object self) {
  return node::basePoseAndPositionsState(self, "robot_pb2", "RobotState");
}

// The class's own setPositions, once bound: _setState checks the positions of a robot that keeps it
// before it writes anything.
py::handle& ownSetPositions() {
  static py::handle function;  // a reference held for good
  return function;
}

// Neither moves the effector: the workspace restores each effector from its own state, after the
// robots. Joint positions our own setPositions would refuse leave the base pose as it was too.
void applyRobotState(py::object self, py::object state) {
  node::applyBasePoseAndPositionsState(
      self, state,
      [&](const py::object& positions) {
        if (bind::usesMethod(self, "setPositions", ownSetPositions()))
          dynamics::checkPositions(attribute(self, "_chain"), positions);
      },
      [&](const py::object& pose) {
        bind::callMethod(self, "setBasePose", py::arg("pose") = pose, py::arg("sync_effector") = false);
      },
      [&](const py::object& positions) {
        bind::callMethod(self, "setPositions", py::arg("positions") = positions, py::arg("sync_effector") = false);
      });
}

PyTypeObject*& robotType() {
  static PyTypeObject* type = nullptr;  // set when the class is bound; bound classes live for good
  return type;
}

// setPositions(q) and setPositions(q, sync_effector) by position, ahead of pybind11's argument
// matching, which costs more than a short arm's move. Keywords take the bound method.
PyObject* fastSetPositions(PyObject* const* args, Py_ssize_t nargs) {
  if ((nargs != 2 && nargs != 3) || !robotType() || !PyObject_TypeCheck(args[0], robotType())) return nullptr;
  try {
    const bool sync_effector = nargs == 2 || bind::isTrue(args[2]);
    Robot::setPositions(args[0], args[1], sync_effector);
    Py_RETURN_NONE;
  } catch (...) {
    return bind::raiseInFlight();
  }
}

// _getJacobian(name) by position with a str name, ahead of pybind11's argument matching, which
// costs a good part of a short arm's Jacobian. Anything else takes the bound method.
PyObject* fastJacobian(PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2 || !robotType() || !PyObject_TypeCheck(args[0], robotType()) || !PyUnicode_Check(args[1]))
    return nullptr;
  try {
    return jacobian(py::reinterpret_borrow<py::object>(args[0]), py::reinterpret_borrow<py::object>(args[1]))
        .release()
        .ptr();
  } catch (...) {
    return bind::raiseInFlight();
  }
}

}  // namespace

void Robot::init(py::handle self, py::handle workspace, py::handle name, py::handle file, py::handle num_dof,
                 py::handle interface_link, py::handle mesh_file_path, py::handle display_link_frames,
                 py::handle min_positions, py::handle max_positions) {
  node::Node::construct(self, [&] {
    node::Node::init(self, workspace, name, mesh_file_path, file, display_link_frames);
    py::module_ builtins = py::module_::import("builtins");
    property::registerAccessorSetting(self, "_num_dof", "Degrees of Freedom", builtins.attr("int"), num_dof,
                                      "getNumDofs", nullptr);
    // Held by a bound method, which the garbage collector sees through (a closure would hide the
    // robot from it).
    py::object choices = py::module_::import("types").attr("MethodType")(py::cpp_function(&effectorChoices), self);
    property::registerInternalSetting(self, "_effector_name", "Attached Effector", builtins.attr("str"), py::none(),
                                      "", {}, choices);
    property::registerAccessorSetting(self, "_positions", "Joint Positions", bind::numpy().attr("ndarray"),
                                      bind::numpy().attr("zeros")(num_dof), "getPositions", "setPositions", "rad | m",
                                      {py::reinterpret_borrow<py::object>(min_positions),
                                       py::reinterpret_borrow<py::object>(max_positions)});
    py::setattr(self, "_interface_link", self.attr("_chain").attr("_findLink")(py::arg("name") = interface_link));
    py::setattr(self, "_tool_frames", py::dict());
    py::setattr(self, "_grasped_items", py::dict());
  });
}

void Robot::addExactClass(py::handle cls) { exactClasses().add(cls); }

bool Robot::isExactly(py::handle obj) {
  return exactClasses().has(obj);
}

py::object Robot::positions(py::handle self) { return settingData(positionsSetting(self)); }
py::object Robot::numDofs(py::handle self) { return attribute(self, "_num_dof").attr("_data"); }

namespace {

// After the chain and the store: the effector (when sync_effector) and the grasped items.
void followInterface(py::handle self, bool sync_effector) {
  if (!Robot::isExactly(self)) {
    if (sync_effector) bind::callMethod(self, "_syncEffectorPose");
    bind::callMethod(self, "_syncGraspedItemPoses");
    return;
  }
  InterfacePose where(self);
  if (sync_effector) syncEffector(self, true, where);
  syncGraspedItems(self, where);
}

}  // namespace

void Robot::setPositions(py::handle self, const double* values, size_t n, bool sync_effector) {
  if (!dynamics::setExactChainPositions(attribute(self, names().chain), values, n)) {
    setPositions(self, bind::newArray(values, static_cast<py::ssize_t>(n)), sync_effector);
    return;
  }
  storePositions(self, values, n);
  followInterface(self, sync_effector);
}

void Robot::setPositions(py::handle self, py::handle positions, bool sync_effector) {
  py::object chain = attribute(self, names().chain);
  PlainFloats values;
  if (values.read(positions) && dynamics::setExactChainPositions(chain, values.data(), values.size())) {
    // The values were read before the chain took them; stored only once it has.
    storePositions(self, values.data(), values.size());
  } else {
    // A copy made first, stored only once the chain has taken the values: a count the chain
    // rejects keeps the previous positions, effector and grasped items.
    py::array_t<double> copy = bind::copyToFloatArrayFast(positions);
    chain.attr("setPositions")(py::arg("positions") = positions);
    py::setattr(positionsSetting(self), "_data", copy);
  }
  followInterface(self, sync_effector);
}

core::RigidTransform Robot::interfacePose(py::handle self, bool* in_cpp) {
  py::object link = attribute(self, names().interface_link);
  if (bind::isExactly<dynamics::Link>(link)) return dynamics::worldPoseOf(link, in_cpp);
  if (in_cpp) *in_cpp = false;
  return pose::returnedPose(bind::callMethod(link, "getWorldPose"), "getWorldPose").transform();
}

void bindModule(py::module_& m) {
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.node");
  py::module_::import("halvorn.pose");
  py::module_::import("halvorn.conversions");
  py::module_::import("halvorn.tool");
  py::module_::import("halvorn.effector");
  py::module_::import("halvorn.item");
  py::module_::import("draxen.api.robot_pb2");
  m.doc() = "Robots: the robot node with its joint positions, attached effector, tool frames, grasped items and "
            "numerical Jacobian.";
  py::module_ constants = py::module_::import("halvorn.constants");
  for (const char* name : {"RESOURCE_PATH", "PROP_MIN_JOINT_POSITIONS", "PROP_MAX_JOINT_POSITIONS"})
    m.attr(name) = constants.attr(name);
  // The workspace module imports this one: annotations name its class through a type variable.
  m.attr("Workspace") = py::module_::import("typing").attr("TypeVar")("Workspace");

  bind::ModelClass<GraspedItem>(m, "_GraspedItem", "The record of one grasped item: the item and its base pose in "
                                                   "the frame of the interface link, taken when it was attached.")
      .init(
          [](py::object self, bind::Instance<item::Item> item, bind::Instance<pose::Pose> pose) {
            py::setattr(self, "_item", item.object());
            py::setattr(self, "_pose", pose.object());
          },
          py::arg("item"), py::arg("pose"), "A record of item grasped at pose (in the interface link's frame).");

  // Made once, like default arguments; never changed in place.
  py::list no_link_frames;
  bind::ModelClass<Robot, node::Node> cls(
      m, "Robot",
      "A robot arm: a node whose chain is loaded from a chain description file, with its joint positions (\"Joint "
      "Positions\"), and, after its interface link, its attached effector, its tool frames and the items it "
      "grasps, which follow every change of the joint positions.");
  cls.init(
      [](py::object self, shown::Workspace workspace, shown::Str name, shown::Path file, shown::Int num_dof,
         shown::Str interface_link, shown::Path mesh_file_path, shown::List<shown::Str> display_link_frames,
         shown::Union<shown::Float, shown::ArrayLike> min_positions,
         shown::Union<shown::Float, shown::ArrayLike> max_positions) {
        Robot::init(self, workspace, name, file, num_dof, interface_link, mesh_file_path, display_link_frames,
                    min_positions, max_positions);
      },
      py::arg("workspace"), py::arg("name"), py::arg("file"), py::arg("num_dof"), py::arg("interface_link"),
      py::arg("mesh_file_path") = m.attr("RESOURCE_PATH"), py::arg("display_link_frames") = no_link_frames,
      py::arg("min_positions") = m.attr("PROP_MIN_JOINT_POSITIONS"),
      py::arg("max_positions") = m.attr("PROP_MAX_JOINT_POSITIONS"),
      "A robot registered in workspace as name, its chain loaded from file (meshes resolved against "
      "mesh_file_path), with num_dof joint positions (zeros; the chain is not written) bounded by min_positions "
      "and max_positions, carrying what it carries on its chain's link named interface_link (KeyError when there "
      "is none). A constructor that fails leaves nothing registered.");
  cls.def(
         "getNumDofs", [](py::object self) -> shown::Int { return Robot::numDofs(self); },
         "The number of joints: the data of \"Degrees of Freedom\".")
      .def(
          "setEffector",
          [](py::object self, bind::Instance<effector::Effector> effector) {
            self.attr("_effector_name")(bind::callMethod(effector.object(), "name"));
            bind::callMethod(self, "_syncEffectorPose");
          },
          py::arg("effector"),
          "Record the effector's name in \"Attached Effector\", then move it to the interface link.")
      .def("getEffector", shown::as<shown::Optional<shown::Effector>(py::object)>(&attachedEffector),
           "The attached effector: None when no name (or an empty one) is recorded, else the workspace's effector of "
           "that name (NameError \"No effector named '{name}'\" when it has none).")
      .def(
          "addToolFrame",
          [](py::object self, bind::Instance<tool::ToolFrame> tool_frame) {
            py::dict(self.attr("_tool_frames"))[bind::callMethod(tool_frame.object(), "name")] = tool_frame.object();
            bind::callMethod(self, "_addChild", py::arg("child") = tool_frame.object(),
                             py::arg("parent_link") = self.attr("_interface_link"));
          },
          py::arg("tool_frame"),
          "Keep the tool frame under its name (replacing a namesake) and adopt it as a child hung under the interface "
          "link.")
      .def(
          "getToolFrame",
          [](py::object self, shown::Str name) -> shown::ToolFrame {
            py::dict frames = self.attr("_tool_frames");
            if (!frames.contains(name)) bind::raiseKeyError(name);
            return frames[name];
          },
          py::arg("name"), "The tool frame kept under name; KeyError(name) when there is none.")
      .def(
          "setPositions",
          [](py::object self, shown::ArrayLike positions, shown::Bool sync_effector) {
            Robot::setPositions(self, positions, bind::isTrue(sync_effector));
          },
          py::arg("positions"), py::arg("sync_effector") = true,
          "Move the chain to positions (one value per joint, in joint order; the chain's ValueError \"Chain expected "
          "{} positions, {} were provided\" for another count, with nothing changed), store them as a new float64 "
          "array, then move the effector (when sync_effector) and every grasped item after the interface link. "
          "Neither count nor bounds are tested here.")
      .def(
          "getPositions", [](py::object self) -> shown::NdArray { return Robot::positions(self); },
          "The stored joint positions itself.")
      .def("setBasePose", shown::as<void(py::object, bind::Instance<pose::Pose>, shown::Bool)>(&setBasePose),
           py::arg("pose"), py::arg("sync_effector") = true,
           "Place the robot as Entity.setBasePose does, then move the effector (when sync_effector). Grasped items "
           "take their place again at the next setPositions.")
      .def("_attachGraspedItem", &attachGraspedItem, py::arg("item"),
           "Grasp item: keep a _GraspedItem of it under its name, with its base pose in the interface link's frame "
           "now (a second attach refreshes it). The item does not move.")
      .def("_detachGraspedItem", &detachGraspedItem, py::arg("item"),
           "Let item go; one that is not grasped logs the error \"Item '{name}' not currently grasped\" and nothing "
           "changes. The item stays where it is.")
      .def("_getJacobian", shown::as<shown::NdArray(py::object, shown::Str)>(&jacobian), py::arg("tool_frame_name"),
           "A new 6 x n array: the central differences (step 0.001) of the tool frame's pose [x, y, z, rx, ry, rz] "
           "over the n joints, each evaluation a setPositions without the effector sync; a rotation vector that "
           "wraps at a half turn is differenced on one side of it. The robot is put back at its positions (effector "
           "synced) at the end, also when an evaluation raises. KeyError for an unknown tool frame, with nothing "
           "changed.")
      .def(
          "_syncEffectorPose",
          [](py::object self) {
            InterfacePose where(self);
            syncEffector(self, Robot::isExactly(self), where);
          },
          "Move the attached effector, if any, to the interface link's world pose.")
      .def(
          "_syncGraspedItemPoses",
          [](py::object self) {
            InterfacePose where(self);
            syncGraspedItems(self, where);
          },
          "Move every grasped item to the interface link's world pose composed with its relative pose.")
      .def("_getState", shown::as<shown::robot_pb2::RobotState(py::object)>(&robotState),
           "A new robot_pb2.RobotState of the base pose and the joint positions.")
      .def("_setState", shown::as<void(py::object, shown::robot_pb2::RobotState)>(&applyRobotState), py::arg("state"),
           "setBasePose and setPositions from a robot_pb2.RobotState, both without the effector sync; the grasped "
           "items follow. A state whose positions are refused (the chain's ValueError for another count) leaves "
           "the robot as it was, its base pose the same object.");
  ownSetPositions() = py::getattr(cls.cls(), "setPositions").release();
  robotType() = reinterpret_cast<PyTypeObject*>(cls.cls().ptr());
  bind::addFastPath<&fastSetPositions>(cls.cls(), "setPositions");
  bind::addFastPath<&fastJacobian>(cls.cls(), "_getJacobian");
  Robot::addExactClass(cls.cls());
  bindConfig(m, cls);
}

}  // namespace halvorn::robot
