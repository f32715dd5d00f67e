#include "dynamics/link.h"

#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/model_class.h"
#include "common/pyobject.h"
#include "common/shown.h"
#include "dynamics/compiled.h"
#include "dynamics/joint.h"
#include "pose/pose.h"
#include "visual/element.h"

namespace halvorn::dynamics {
namespace {

py::handle parentOf(py::handle link) {
  static const bind::Name parent_name("_parent");
  py::handle parent = bind::dictItem(link, parent_name);
  return parent && !parent.is_none() ? parent : py::handle();
}

// The same as a strong reference, for walks that call Python on the way up.
py::object heldParentOf(py::handle link) { return py::reinterpret_borrow<py::object>(parentOf(link)); }

core::Transform relativeFrameOf(py::handle link) {
  if (bind::isExactly<Link>(link)) {
    static const bind::Name joint_name("_joint");
    py::handle joint = bind::dictItem(link, joint_name);
    if (joint) return Joint::frameOf(joint);
  }
  py::object pose = bind::callMethod(link, "getRelativePose");
  if (!py::isinstance<pose::Pose>(pose))
    bind::raiseTypeError("getRelativePose() must return a Pose, not " +
                         std::string(py::str(py::type::of(pose).attr("__name__"))));
  return core::toTransform(pose.cast<const pose::Pose&>().transform(), pose::smallAngleTol());
}

std::string nameOf(py::handle link) { return py::str(bind::callMethod(link, "name")); }

// Refuses to hang `child` under `parent` when parent is child itself or hangs below it.
void checkNoCycle(py::handle parent, py::handle child) {
  LoopGuard guard;
  for (py::handle up = parent; up; up = parentOf(up)) {
    if (up.is(child))
      bind::raiseRuntimeError("Link '" + nameOf(child) + "' cannot hang under itself or a link below it");
    guard.visit(up);
  }
}

// Children are kept by identity (keyed by id()), whatever equality a subclass defines.
py::dict childrenTable(py::handle link) {
  py::object table = link.attr("_children");
  if (!PyDict_Check(table.ptr())) bind::raiseTypeError("_children must be a dict");
  return table;
}

void link(py::handle parent, py::handle child) {
  checkNoCycle(parent, child);
  hangUnder(parent, child);
}

// The frame visual, then the body's surfaces and obstacles.
py::list elementsOf(py::handle link) {
  py::list elements;
  elements.append(link.attr("_visual_coordinate"));
  py::object body = link.attr("_body");
  if (!body.is_none()) {
    for (py::handle e : body.attr("getVisualElements")()) elements.append(e);
  }
  return elements;
}

// An attribute of a link or body of exactly our classes, which keep these in the instance __dict__
// behind no descriptor: read from there (held), through the attribute protocol only when missing.
py::object entryOf(py::handle obj, const bind::Name& name) {
  if (py::handle value = bind::dictItem(obj, name)) return py::reinterpret_borrow<py::object>(value);
  PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
  if (!value) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
}

// An entry read before (borrowed) as a held object, or the attribute read now.
py::object heldOr(PyObject* entry, py::handle obj, const bind::Name& name) {
  return entry ? py::reinterpret_borrow<py::object>(entry) : entryOf(obj, name);
}

const bind::Name& coordinateName() {
  static const bind::Name name("_visual_coordinate");
  return name;
}
const bind::Name& bodyName() {
  static const bind::Name name("_body");
  return name;
}
const bind::Name& childrenName() {
  static const bind::Name name("_children");
  return name;
}

// The walk's record of a link of exactly our class, brought up to date with its __dict__.
Link::WalkEntries walkEntries(py::handle link, Link* part) {
  static const bind::Name joint_name("_joint");
  Link::WalkEntries scratch;
  Link::WalkEntries& w = part ? part->walk : scratch;
  PyObject* dict = bind::instanceDict(link);
  if (w.link_dict.unchanged(dict)) return w;
  w.joint = bind::dictItem(link, joint_name).ptr();
  w.coordinate = bind::dictItem(link, coordinateName()).ptr();
  w.body = bind::dictItem(link, bodyName()).ptr();
  w.children = bind::dictItem(link, childrenName()).ptr();
  w.link_dict.stamp(w.coordinate && w.body && w.children ? dict : nullptr);
  return w;
}

// The same for the element lists of the link's body, exactly a _Body.
Link::WalkEntries bodyEntries(py::handle body, Link* part) {
  static const bind::Name surfaces_name("_visual_surfaces"), obstacles_name("_visual_obstacles");
  Link::WalkEntries scratch;
  Link::WalkEntries& w = part ? part->walk : scratch;
  PyObject* dict = bind::instanceDict(body);
  if (w.body_dict.unchanged(dict)) return w;
  w.surfaces = bind::dictItem(body, surfaces_name).ptr();
  w.obstacles = bind::dictItem(body, obstacles_name).ptr();
  w.body_dict.stamp(w.surfaces && w.obstacles ? dict : nullptr);
  return w;
}

// Each list as it is when its walk starts: placing an element of a Python class calls its setPose,
// which may change the body's lists, or the link itself: the record is brought up to date again
// after each placing that could have run Python.
void placeElementsOf(py::handle link, const core::Transform& pose) {
  static const bind::Name surfaces_name("_visual_surfaces"), obstacles_name("_visual_obstacles");
  if (bind::isExactly<Link>(link)) {
    Link* part = bind::builtCppPart<Link>(link);
    visual::placeElement(heldOr(walkEntries(link, part).coordinate, link, coordinateName()), pose);
    py::object body = heldOr(walkEntries(link, part).body, link, bodyName());
    if (body.is_none()) return;
    if (bind::isExactly<Body>(body)) {
      for (py::handle e : bind::snapshot(heldOr(bodyEntries(body, part).surfaces, body, surfaces_name)))
        visual::placeElement(e, pose);
      for (py::handle e : bind::snapshot(heldOr(bodyEntries(body, part).obstacles, body, obstacles_name)))
        visual::placeElement(e, pose);
      return;
    }
  }
  for (py::handle e : bind::snapshot(bind::callMethod(link, "getVisualElements"))) visual::placeElement(e, pose);
}

// The children in children() order, held: for exactly a _Link straight from its table.
std::vector<py::object> heldChildrenOf(py::handle link) {
  if (bind::isExactly<Link>(link)) {
    Link* part = bind::builtCppPart<Link>(link);
    py::object table = heldOr(walkEntries(link, part).children, link, childrenName());
    if (!PyDict_Check(table.ptr())) bind::raiseTypeError("_children must be a dict");
    return bind::dictValues(table);
  }
  std::vector<py::object> out;
  for (py::handle child : bind::snapshot(bind::callMethod(link, "children")))
    out.push_back(py::reinterpret_borrow<py::object>(child));
  return out;
}

}  // namespace

void hangUnder(py::handle parent, py::handle child) {
  // Everything that can fail is done before the child changes.
  py::dict children = childrenTable(parent);
  py::int_ key(reinterpret_cast<std::uintptr_t>(child.ptr()));
  py::setattr(child, "_parent", parent);
  children[key] = child;
  Link::invalidate(child);
  Link::invalidate(parent);
}

bool LoopGuard::record(py::handle link) {
  if (!seen_.insert(link.ptr()).second) return false;
  kept_.push_back(py::reinterpret_borrow<py::object>(link));
  return true;
}

void LoopGuard::visitPath(py::handle link, size_t links) {
  steps_ += links;
  if (steps_ <= kUnrecordedSteps) return;
  if (!record(link)) bind::raiseRuntimeError("Link tree holds a cycle");
}

bool LoopGuard::firstVisit(py::handle link) { return record(link); }

void Link::invalidate(py::handle link) {
  pose::shapeChanged();
  if (!py::isinstance<Link>(link)) return;
  const Link* part = bind::builtCppPart<Link>(link);
  if (!part) return;
  if (auto compiled = part->compiled.lock()) compiled->invalidate();
}

core::RigidTransform relativePoseOf(py::handle link) { return core::fromTransform(relativeFrameOf(link)); }

namespace {

// The C++ part of exactly a _Link, or null.
Link* exactLinkPart(py::handle link) { return bind::exactPart<Link>(link); }

// One step of the walk up: a link's frame under its parent, or a stretch of compiled links in the
// frame of the link their top hangs under.
struct Step {
  py::object link;
  Link* part;  // exactly a _Link: its world pose is kept when `kept` holds down to it
  core::Transform frame;
  bool kept;  // no override was asked for it (an override may answer differently each time)
};

// The frame of `joint` (exactly a _Joint, held by the link `part` belongs to), made again only
// when one of its poses was written or replaced, or the joint moved: a link above a moving arm
// (the workspace's origin, say) is read at every move of the arm.
core::Transform keptJointFrame(Link& part, py::handle joint) {
  const Joint& exact = bind::exactCppPart<Joint>(joint);
  if (!exact.basePose() || !exact.relativePose()) return exact.frame();  // raises
  const double q = exact.type() == core::JointType::Fixed ? 0.0 : exact.position();
  const uint64_t base = exact.basePose()->version(), relative = exact.relativePose()->version();
  if (part.joint_frame_base != base || part.joint_frame_relative != relative ||
      std::memcmp(&part.joint_frame_position, &q, sizeof q) != 0) {
    part.joint_frame = exact.frame();
    part.joint_frame_base = base;
    part.joint_frame_relative = relative;
    part.joint_frame_position = q;
  }
  return part.joint_frame;
}

// Whether the walk may take a joint's kept frame: a joint of ours whose poses hand out no array
// (placing an element of a Python class runs its code, which may write into one).
bool keepsFrame(py::handle joint) {
  if (!bind::isExactly<Joint>(joint)) return false;
  const Joint& exact = bind::exactCppPart<Joint>(joint);
  return exact.basePose() && exact.relativePose() && !exact.basePose()->arraysHandedOut() &&
         !exact.relativePose()->arraysHandedOut();
}

}  // namespace

core::Transform worldFrameOf(py::handle link, bool* in_cpp) {
  pose::checkHandedOutArrays();
  const uint64_t stamp = pose::worldStamp();
  std::vector<Step> steps;
  // A link of a tool frame hangs under a robot's link, which hangs under the workspace's.
  steps.reserve(4);
  core::Transform above = core::Transform::Identity();
  LoopGuard guard;
  // Every link is held while it is used: an override of getRelativePose may unhook or free links
  // of this walk, so the parent is read again after each step.
  py::object current = py::reinterpret_borrow<py::object>(link);
  while (current) {
    Link* part = exactLinkPart(current);
    // Kept from before, unless a Python call on the way changed something since.
    if (part && part->world_stamp == stamp && pose::worldStamp() == stamp) {
      above = part->world;
      break;
    }
    if (part) {
      // Held for the call: nothing below runs Python, but the form must outlive its own use.
      if (std::shared_ptr<CompiledChain> compiled = part->compiled.lock()) {
        if (auto path = compiled->currentFrame(current, *part)) {
          guard.visitPath(current, path->links);
          py::object top = py::reinterpret_borrow<py::object>(path->top);
          steps.push_back({current, part, *path->frame, true});
          current = heldParentOf(top);
          continue;
        }
      }
    }
    guard.visit(current);
    py::handle joint;
    if (part) {
      static const bind::Name joint_name("_joint");
      joint = bind::dictItem(current, joint_name);
      if (joint && !bind::isExactly<Joint>(joint)) joint = py::handle();
    }
    const bool kept = static_cast<bool>(joint);
    steps.push_back({current, part, kept ? keptJointFrame(*part, joint) : relativeFrameOf(current), kept});
    current = heldParentOf(steps.back().link);
  }
  // Down again, keeping what no override made. Python code run on the way (an override) advanced
  // the stamp if it changed anything counted, and what is kept at the old stamp is then never used.
  bool kept = true;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    above = above * step->frame;
    kept = kept && step->kept;
    if (kept && step->part) {
      step->part->world = above;
      step->part->world_stamp = stamp;
    }
  }
  if (in_cpp) *in_cpp = kept;
  return above;
}

core::RigidTransform worldPoseOf(py::handle link, bool* in_cpp) {
  Link* part = exactLinkPart(link);
  const core::Transform world = worldFrameOf(link, in_cpp);
  if (!part || part->world_stamp != pose::worldStamp()) return core::fromTransform(world);
  if (part->world_pose_stamp != part->world_stamp) {
    part->world_pose = core::fromTransform(world);
    part->world_pose_stamp = part->world_stamp;
  }
  return part->world_pose;
}

void updateVisualElements(py::handle top, const core::RigidTransform& base_pose) {
  // Numbers written into handed-out arrays count as writes of their poses from here on.
  pose::checkHandedOutArrays();
  const double tol = pose::smallAngleTol();
  std::vector<std::pair<py::object, core::Transform>> pending;
  pending.emplace_back(py::reinterpret_borrow<py::object>(top), core::toTransform(base_pose, tol));
  LoopGuard guard;
  guard.reserve(64);
  while (!pending.empty()) {
    auto [link, base] = std::move(pending.back());
    pending.pop_back();
    // A link hung under two parents, or a loop made by hand, is placed once.
    if (!guard.firstVisit(link)) continue;
    core::Transform world;
    if (bind::isExactly<Link>(link)) {
      Link* part = bind::builtCppPart<Link>(link);
      PyObject* joint = walkEntries(link, part).joint;
      world = base * (joint && part && keepsFrame(joint) ? keptJointFrame(*part, joint)
                      : joint                            ? Joint::frameOf(joint)
                                                         : relativeFrameOf(link));
      placeElementsOf(link, world);
    } else {
      bind::callMethod(link, "_setVisualPoses", py::arg("base_pose") = pose::Pose::fromTransform(core::fromTransform(base)));
      world = base * relativeFrameOf(link);
    }
    std::vector<py::object> children = heldChildrenOf(link);
    // Pushed last to first, so they are placed in children() order.
    for (auto child = children.rbegin(); child != children.rend(); ++child) pending.emplace_back(std::move(*child), world);
  }
}

namespace {

// `_parent` and `_joint` are kept in the instance __dict__ as before, behind data descriptors that
// count a set or delete as a change of shape (pose::shapeChanged): world poses kept from before
// are then made again. A write into the __dict__ itself is not seen until something else changes.
PyObject* getWorldPoseInput(PyObject* self, void* name) {
  PyObject** dict = _PyObject_GetDictPtr(self);
  PyObject* value = dict && *dict ? PyDict_GetItemWithError(*dict, static_cast<PyObject*>(name)) : nullptr;
  if (value) return Py_NewRef(value);
  if (!PyErr_Occurred())
    PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'", Py_TYPE(self)->tp_name,
                 static_cast<PyObject*>(name));
  return nullptr;
}

int setWorldPoseInput(PyObject* self, PyObject* value, void* name) {
  PyObject** dict = _PyObject_GetDictPtr(self);
  if (!dict) {
    PyErr_SetString(PyExc_AttributeError, "This object has no __dict__");
    return -1;
  }
  if (!*dict && !(*dict = PyDict_New())) return -1;
  // The dict is held across the write: freeing the old value may run Python code that replaces it.
  py::object held = py::reinterpret_borrow<py::object>(*dict);
  PyObject* key = static_cast<PyObject*>(name);
  int result = 0;
  if (value) {
    result = PyDict_SetItem(held.ptr(), key, value);
  } else {
    result = PyDict_DelItem(held.ptr(), key);
    if (result < 0 && PyErr_ExceptionMatches(PyExc_KeyError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'", Py_TYPE(self)->tp_name, key);
    }
  }
  pose::shapeChanged();
  return result;
}

void countWorldPoseInputs(py::handle cls) {
  static PyGetSetDef inputs[] = {
      {"_parent", &getWorldPoseInput, &setWorldPoseInput, "The parent link, or None.", nullptr},
      {"_joint", &getWorldPoseInput, &setWorldPoseInput, "The joint.", nullptr},
  };
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  for (PyGetSetDef& input : inputs) {
    input.closure = PyUnicode_InternFromString(input.name);  // held for good
    py::object descriptor = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &input));
    if (!input.closure || !descriptor || PyDict_SetItemString(type->tp_dict, input.name, descriptor.ptr()) < 0)
      throw py::error_already_set();
  }
  PyType_Modified(type);
}

// getWorldPose of exactly a _Link, ahead of pybind11's argument matching (which costs more than a
// short chain's world pose). Anything else takes the bound method.
PyObject* fastWorldPose(PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 1 || !bind::exactPart<Link>(args[0])) return nullptr;
  static auto* site = new pose::PoseSite();  // outlives finalisation
  try {
    return site->make(pose::Pose::fromTransform(worldPoseOf(args[0])));
  } catch (...) {
    return bind::raiseInFlight();
  }
}

}  // namespace

void bindLink(py::module_& m) {
  using LinkArg = bind::Instance<Link>;
  bind::ModelClass<Link>(m, "_Link",
                         "One node of the tree of frames: a joint placing it under its parent, at most one body, and "
                         "a coordinate-frame visual. Links compare by identity.")
      .init(
          [](py::object self, shown::Optional<shown::Body> body, shown::Str name) {
            self.attr("_name") = body.is_none() ? name : bind::callMethod(body, "name");
            self.attr("_parent") = py::none();
            self.attr("_children") = py::dict();
            self.attr("_body") = body;
            self.attr("_joint") = bind::importedModule("halvorn.dynamics").attr("_Joint")();
            self.attr("_visual_coordinate") = bind::importedModule("halvorn.visual").attr("VisualCoordinate")();
          },
          py::arg("body") = py::none(), py::arg("name") = "Unknown link",
          "A top link with a fixed joint and a frame visual, named after body when one is given, else name.")
      .getter<shown::Str>("name", "_name", "The link's name.")
      .def(
          "getWorldPose", [](py::object self) { return pose::Pose::fromTransform(worldPoseOf(self)); },
          "A new Pose: the joint poses composed from the top link down to this one.")
      .def(
          "getRelativePose",
          [](py::object self) -> shown::Pose { return bind::callMethod(self.attr("_joint"), "pose"); },
          "The pose of this link's joint (base pose composed with relative pose).")
      .getter<shown::Joint>("getJoint", "_joint", "The joint itself.")
      .def(
          "setJoint",
          [](py::object self, shown::Joint joint) {
            self.attr("_joint") = joint;
            Link::invalidate(self);
          },
          py::arg("joint"), "Replace the joint.")
      .attribute<void, shown::Optional<shown::Body>, shown::Body>(
          "getBody", "setBody", "_body", "The body itself, or None.", "Replace the body; the name stays.")
      .def(
          "addChild", [](LinkArg self, LinkArg child) { link(self, child); }, py::arg("link"),
          "Hang link under this one. RuntimeError when this link is link itself or hangs below it.")
      .def(
          "removeChild",
          [](py::object self, shown::Link child) {
            py::dict children = childrenTable(self);
            py::int_ key(reinterpret_cast<std::uintptr_t>(child.ptr()));
            if (!children.contains(key)) return;
            child.attr("_parent") = py::none();
            PyDict_DelItem(children.ptr(), key.ptr());
            Link::invalidate(child);
            Link::invalidate(self);
          },
          py::arg("link"), "Unhook link when it is a child of this one; otherwise nothing happens.")
      .def(
          "setParent", [](LinkArg self, LinkArg parent) { link(parent, self); }, py::arg("link"),
          "Hang this link under link. RuntimeError when link is this one or hangs below it.")
      .getter<shown::Optional<shown::Link>>("parent", "_parent", "The parent link, or None.")
      .def(
          "children",
          [](py::object self) -> shown::List<shown::Link> { return py::list(childrenTable(self).attr("values")()); },
          "A new list of the children.")
      .getter<shown::VisualCoordinate>("getVisualCoordinate", "_visual_coordinate", "The frame visual itself.")
      .def("getVisualElements", shown::as<shown::List<shown::VisualElement>(py::object)>(&elementsOf),
           "A new list: the frame visual, then the body's visual elements.")
      .def(
          "_setVisualPoses",
          [](py::object self, const pose::Pose& base_pose) {
            const core::RigidTransform world =
                base_pose.transform().compose(relativePoseOf(self), pose::smallAngleTol());
            for (py::handle e : bind::snapshot(bind::callMethod(self, "getVisualElements")))
              visual::placeElement(e, world);
          },
          py::arg("base_pose"), "Place every visual element at base_pose @ the joint pose.");
  bind::addFastPath<&fastWorldPose>(m.attr("_Link"), "getWorldPose");
  countWorldPoseInputs(m.attr("_Link"));
}

}  // namespace halvorn::dynamics
