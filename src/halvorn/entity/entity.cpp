/*
 * Gives an object in a cell its name, its own chain, a base pose and child entities. Two trees are
 * kept in step: entities list their children, while a child's base link hangs under a link of its
 * parent, and adoption changes both or neither. The base pose also lives twice, in the entity's
 * property and in the base link's joint; both setters write the joint first. The visibility
 * switches are passed on to the chain. Deletion walks the entities with a list of its own, running
 * the delete methods it knows in place and calling the others through Python.
 */
#include "entity/entity.h"

#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "common/tree.h"
#include "dynamics/joint.h"
#include "dynamics/link.h"
#include "pose/pose.h"

namespace halvorn::entity {
namespace {

std::string text(py::handle value) { return py::str(value); }

std::string nameOf(py::handle entity) { return text(bind::callMethod(entity, "name")); }

// Getter and setter are looked up on the object, so the property gets a subclass's overrides. The
// registered property is returned because init keeps the one for the base pose.
py::object property(const char* display_name, py::handle type, py::handle data, py::handle self, const char* getter,
                    const char* setter) {
  // The fields by position, in the record's order: no keyword table to build and match.
  py::object get = self.attr(getter), set = self.attr(setter);
  // The arguments go by position, so a change to the order of the record's fields must be matched
  // here.
  py::object prop = property::propertyClass()(display_name, type, data, get, set);
  return property::WithProperties::registerProperty(self, prop);
}

// The functions whose delete() a walk can run in place, with the class's own steps.
struct KnownDelete {
  py::handle function;  // the class's delete, as its type hands it out (bound classes are immortal)
  // Null for a class whose delete does no more than leave the parent and delete the children, as
  // Entity's own does.
  Entity::DeleteStep own_steps;
};
std::vector<KnownDelete>& knownDeletes() {
  static auto* known = new std::vector<KnownDelete>();  // outlives finalisation
  return *known;
}

// Compares the function found on the type by identity: a class that inherits a known delete
// matches, one that overrides it does not, and a type without any gives None, which matches
// nothing. The result points into the vector, so it must not be kept across a registerDelete,
// which may move the entries.
const KnownDelete* knownDeleteOf(py::handle obj) {
  py::object function = py::getattr(py::type::of(obj), "delete", py::none());
  for (const KnownDelete& known : knownDeletes())
    if (function.is(known.function)) return &known;
  return nullptr;
}

py::handle& entityStrFunction() {
  static py::handle function;
  return function;
}

// The entity side is written before the link side, so an override of _setParentLink already sees
// the child adopted; if that call raises, the entity side is undone. The loop test comes before
// any write: with B under A, B adopting A is refused because B lies within A.
void addChild(py::object self, py::object child, bind::Instance<dynamics::Link> parent_link) {
  // Adopting itself or an ancestor would make a loop that no walk gets out of.
  if (bind::isWithin(self, child))
    bind::raiseRuntimeError("'" + nameOf(child) + "' cannot be adopted by itself or by an entity below it");
  py::list children = bind::childList(self);
  // A child without the attribute counts as having None, which is then what a failed adoption
  // leaves on it.
  py::object previous_parent = py::getattr(child, "_parent", py::none());
  py::setattr(child, "_parent", self);
  children.append(child);
  try {
    bind::callMethod(child, "_setParentLink", py::arg("link") = parent_link.object());
  } catch (py::error_already_set&) {
    // Hanging failed (no base link, not a link): the child is not adopted after all.
    for (py::ssize_t i = static_cast<py::ssize_t>(children.size()) - 1; i >= 0; --i) {
      // Searched from the end and by identity: the entry just appended is at or near the end,
      // Python code run by the hook may have added others after it, and a child that merely
      // compares equal must stay.
      if (py::object(children[static_cast<size_t>(i)]).is(child)) {
        PySequence_DelItem(children.ptr(), i);
        break;
      }
    }
    py::setattr(child, "_parent", previous_parent);
    // Passed on unchanged, so the caller sees why the link could not be hung.
    throw;
  }
}

}  // namespace

// The message gets one body and no joint: the name "box" gives the single link "box-base".
py::object oneLinkChain(py::handle name) {
  py::object chain = bind::messageClass("dynamics_pb2", "Chain")();
  chain.attr("bodies").attr("add")(py::arg("name") = text(name) + "-base");
  return chain;
}

// The order counts. The name is set first because _resetChain asks for it; the chain and
// _display_link_frames must be there before the visibility getters are called for the properties'
// first values.
void Entity::init(py::handle self, py::handle name, py::handle mesh_file_path_given, py::handle file_given,
                  py::handle display_link_frames) {
  // None has to come through this conversion as None, since the test for a given file relies on
  // it.
  const py::object mesh_file_path = bind::fspath(mesh_file_path_given);
  const py::object file = bind::fspath(file_given);
  property::WithProperties::init(self, name);
  bind::require(bind::pathExists(mesh_file_path));
  py::setattr(self, "_parent", py::none());
  py::setattr(self, "_children", py::list());
  py::setattr(self, "_chain", bind::importedModule("halvorn.dynamics").attr("_Chain")(py::arg("mesh_file_path") = mesh_file_path));
  py::setattr(self, "_display_link_frames", display_link_frames);
  // None and an empty path both count as no file and lead to the one-link chain.
  if (!file.is_none() && PyObject_IsTrue(file.ptr()) == 1) {
    bind::require(bind::pathExists(file));
    bind::require(bind::hasObjectExtension(file));
    self.attr("_chain").attr("load")(py::arg("file") = file);
  } else {
    // Called through the object, so a subclass can build another starting chain.
    bind::callMethod(self, "_resetChain");
  }
  py::object boolean = bind::importedModule("builtins").attr("bool");
  // The first value is asked of the chain just built, so the property starts out agreeing with it.
  property("Coordinates Visible", boolean, bind::callMethod(self, "getCoordinatesVisible"), self,
           "getCoordinatesVisible", "showCoordinates");
  property("Surfaces Visible", boolean, bind::callMethod(self, "getSurfacesVisible"), self, "getSurfacesVisible",
           "showSurfaces");
  property("Obstacles Visible", boolean, bind::callMethod(self, "getObstaclesVisible"), self, "getObstaclesVisible",
           "showObstacles");
  // Nothing here calls setBasePose, so the joint keeps the pose it was built with. The property is
  // also kept as _base_pose because both base pose setters write its _data.
  py::setattr(self, "_base_pose",
              property("Base Pose", py::type::of<pose::Pose>(), py::cast(pose::Pose()), self, "getBasePose",
                       "setBasePose"));
}

// _getBaseLink is asked through the object, so an override may choose the link; None is the one
// answer refused here.
py::object Entity::requireBaseLink(py::handle self) {
  py::object base_link = bind::callMethod(self, "_getBaseLink");
  if (base_link.is_none()) bind::raiseRuntimeError("'" + nameOf(self) + "' does not have a base link");
  return base_link;
}

void Entity::setBasePose(py::handle self, py::handle pose) {
  // Checked before anything is stored, so a failure leaves both copies of the base pose as they were.
  py::object base_link = Entity::requireBaseLink(self);
  // The joint may refuse the pose, so it is asked before the plain store: a refused pose does not
  // reach the property.
  bind::callMethod(base_link.attr("getJoint")(), "setBasePose", py::arg("pose") = pose);
  py::setattr(self.attr("_base_pose"), "_data", pose);
}

// Does the work of setBasePose without Python method calls, by reading the instance dictionaries
// and writing to the C++ joint. Chain, base link and joint must each be exactly the bound class; a
// missing entry or a subclass leads to setBasePose at the end, with nothing written yet. The
// entity's own class is not tested, so the caller must know that it overrides none of the steps
// passed over.
void Entity::setOwnBasePose(py::handle self, py::handle pose) {
  // Each held: replacing the joint's pose may free the old one, whose class may run any code.
  auto held = [](py::handle obj) { return obj ? py::reinterpret_borrow<py::object>(obj) : py::object(); };
  static const bind::Name chain_name("_chain"), base_link_name("_base_link"), joint_name("_joint"),
      base_pose_name("_base_pose"), data_name("_data");
  py::object chain = held(bind::dictItem(self, chain_name));
  if (chain && bind::isExactly<dynamics::Chain>(chain)) {
    py::object base_link = held(bind::dictItem(chain, base_link_name));
    // An absent entry goes on to the general path, whereas None means that the chain has no base
    // link. Should an override of _getBaseLink name one all the same, control goes on and ends in
    // setBasePose below.
    if (base_link && base_link.is_none()) requireBaseLink(self);  // raises
    py::object joint;
    if (base_link && bind::isExactly<dynamics::Link>(base_link)) joint = held(bind::dictItem(base_link, joint_name));
    py::object property = held(bind::dictItem(self, base_pose_name));
    // Joint and property must both be found before the first write, or the pose could reach one
    // and not the other.
    if (joint && property && bind::isExactly<dynamics::Joint>(joint)) {
      bind::exactCppPart<dynamics::Joint>(joint).setBasePose(py::reinterpret_borrow<py::object>(pose));
      // Our record class has no descriptor of that name: its __dict__ entry is the attribute.
      if (bind::isExactly<property::Property>(property)) bind::setDictItem(property, data_name, pose);
      else py::setattr(property, "_data", pose);
      return;
    }
  }
  setBasePose(self, pose);
}

// For a class that defines its own delete, once it is bound. An inherited function would be
// entered a second time, and the lookup stops at the first entry, so the new steps would not run.
void Entity::registerDelete(py::handle cls, DeleteStep own_steps) {
  knownDeletes().push_back({py::object(cls.attr("delete")).release(), own_steps});
}

// A list of pending entities takes the place of recursion, so a deep tree does not use up the C++
// stack. own_steps belongs to self alone; the steps of the entities below come from knownDeletes.
void Entity::deleteTree(py::handle self, DeleteStep own_steps) {
  std::vector<py::object> pending{py::reinterpret_borrow<py::object>(self)};
  bind::Visited visited;
  while (!pending.empty()) {
    // This reference keeps the entity alive once leaveParent has taken it out of its parent's
    // list.
    py::object entity = std::move(pending.back());
    pending.pop_back();
    // An object listed twice, or a loop made by editing the lists by hand, is deleted once.
    if (!visited.first(entity)) continue;
    DeleteStep steps = own_steps;
    // self is not looked up, because its delete is already running. If a subclass's override
    // called the base delete, a lookup would find that override unknown and call it again, without
    // end.
    if (!entity.is(self)) {
      const KnownDelete* known = knownDeleteOf(entity);
      if (!known) {
        // Such a delete sees to its own subtree, so the children are not added here.
        bind::callMethod(entity, "delete");
        continue;
      }
      steps = known->own_steps;
    }
    // Run while the entity is still under its parent and still lists its children.
    if (steps) steps(entity);
    bind::leaveParent(entity);
    // Every child is taken before the first is deleted: each deletion takes it out of this list.
    py::list children = bind::childList(entity);
    // Added last to first, so the first child is taken next: with children a and b, and c under a,
    // the order is a, c, b.
    for (py::ssize_t i = static_cast<py::ssize_t>(children.size()) - 1; i >= 0; --i)
      pending.push_back(children[static_cast<size_t>(i)]);
  }
}

void bindModule(py::module_& m) {
  // These imports register the base classes and the Link and Pose types that the bindings below
  // name.
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.pose");
  py::module_::import("halvorn.visual");
  py::module_::import("halvorn.dynamics");
  py::module_::import("draxen.api.dynamics_pb2");
  m.doc() = "Entity: the base of every object placed in a cell.";

  // Made once, like a default argument; the system never changes it in place.
  py::list no_link_frames;
  bind::ModelClass<Entity, property::WithProperties, property::WithConfig> cls(
      m, "Entity",
      "An object placed in the cell: a name, its own kinematic chain, a base pose, child entities hung under its "
      "links, and switches that show or hide the chain's frames, surfaces, obstacles and bounding box.");
  cls.init(
         [](py::object self, shown::Str name, shown::Path mesh_file_path, shown::Optional<shown::Path> file,
            shown::List<shown::Str> display_link_frames) {
           Entity::init(self, name, mesh_file_path, file, display_link_frames);
         },
         py::arg("name"), py::arg("mesh_file_path") = "./", py::arg("file") = py::none(),
         py::arg("display_link_frames") = no_link_frames,
         "An entity called name whose chain is loaded from the chain description file `file` (meshes resolved "
         "against mesh_file_path), or has one link \"{name}-base\" when no file is given. display_link_frames names "
         "the links whose frames showCoordinates addresses (all when empty). AssertionError for a missing folder or "
         "file, or a file without the chain description extension.")
      .def(
          "_str", [](py::object self, long depth) {
            return bind::treeText(self, depth, entityStrFunction(), bind::childrenOrNone, "Entity");
          }, py::arg("depth"),
          "The text of this entity and its subtree: per entity, two spaces per level of depth, then "
          "\"'{name}' (type={type})\" and a line feed.")
      .def(
          "__str__", [](py::object self) -> shown::Str { return bind::callMethod(self, "_str", 0); }, "_str(0).")
      .def(
          "delete", [](py::object self) { Entity::deleteTree(self, nullptr); },
          "Leave the parent entity's child list and delete every child. ValueError when the parent no longer lists "
          "this entity.")
      .def(
          "_getBaseLink",
          [](py::object self) -> shown::Optional<shown::Link> { return self.attr("_chain").attr("_getBaseLink")(); },
          "The chain's base link, or None.")
      .def(
          "_resetChain",
          [](py::object self) {
            self.attr("_chain").attr("_setConfig")(py::arg("config") = oneLinkChain(bind::callMethod(self, "name")));
          },
          "Rebuild the chain as one link \"{name}-base\". The old links are not unhooked from the link tree, and the "
          "base pose is not applied to the new base link.")
      .def(
          "_setParentLink",
          [](py::object self, bind::Instance<dynamics::Link> link) {
            Entity::requireBaseLink(self).attr("setParent")(py::arg("link") = link.object());
          },
          py::arg("link"),
          "Hang the chain's base link under link. RuntimeError \"'{name}' does not have a base link\" without one.")
      .def("_addChild", &addChild, py::arg("child"), py::arg("parent_link"),
           "Adopt child: it becomes this entity's child and its base link hangs under parent_link. RuntimeError when "
           "this entity is child itself or one of its descendants; nothing changes when adoption fails.")
      .getter<shown::List<py::object>>("_getChildren", "_children", "The child list itself, in the order adopted.")
      .def(
          "_getVisualGroup",
          [](py::object self) -> shown::Optional<shown::VisualGroup> {
            return self.attr("_chain").attr("_getVisualGroup")();
          },
          "The chain's VisualGroup.")
      .def(
          "showBoundingBox",
          [](py::object self, shown::Bool show) {
            bind::callMethod(self, "_getVisualGroup").attr("showBoundingBox")(py::arg("show") = show);
          },
          py::arg("show"), "Fit the bounding box of the chain's visual group, then show or hide it.")
      .def(
          "showCoordinates",
          [](py::object self, shown::Bool show) {
            // The list is read on each call, so a change to _display_link_frames counts from the
            // next call on.
            self.attr("_chain").attr("showCoordinates")(py::arg("show") = show,
                                                        py::arg("link_names") = self.attr("_display_link_frames"));
          },
          py::arg("show"), "Show or hide the frames of the links in _display_link_frames (of every link when empty).")
      .def(
          "getCoordinatesVisible",
          [](py::object self) -> shown::Bool {
            return self.attr("_chain").attr("getCoordinatesVisible")(
                py::arg("link_names") = self.attr("_display_link_frames"));
          },
          "Whether the frames of the links in _display_link_frames (of every link when empty) are all visible.")
      .def(
          "getBasePose", [](py::object self) -> shown::Pose { return self.attr("_base_pose").attr("_data"); },
          "The base pose: the data of the \"Base Pose\" property, itself.")
      .def(
          "setBasePose", [](py::object self, bind::Instance<pose::Pose> pose) { Entity::setBasePose(self, pose); },
          py::arg("pose"),
           "Place the chain at pose under the link its base link hangs under: pose becomes the data of \"Base Pose\" "
           "and the base pose of the base link's joint (the same object). RuntimeError \"'{name}' does not have a "
           "base link\" without one; nothing is stored then.");
  // The surfaces and obstacles of every link, whatever _display_link_frames says.
  for (const char* what : {"Surfaces", "Obstacles"}) {
    // "Surfaces" gives showSurfaces and getSurfacesVisible. The lambdas capture these strings by
    // value, since the strings end with each pass of the loop while the methods live on.
    const std::string show = std::string("show") + what, visible = std::string("get") + what + "Visible";
    // One side is made a std::string because == on two char pointers would compare addresses, not
    // text.
    const std::string noun = what == std::string("Surfaces") ? "surface" : "obstacle";
    cls.def(
        show.c_str(),
        [show](py::object self, shown::Bool flag) { self.attr("_chain").attr(show.c_str())(py::arg("show") = flag); },
        py::arg("show"), ("Show or hide every visual " + noun + " of the chain.").c_str());
    cls.def(
        visible.c_str(),
        [visible](py::object self) -> shown::Bool { return self.attr("_chain").attr(visible.c_str())(); },
        ("Whether every visual " + noun + " of the chain is visible (true when there is none).").c_str());
  }
  // Read back once the class has its _str, and released so that the function is not freed while
  // treeText is still given it.
  entityStrFunction() = py::object(cls.cls().attr("_str")).release();
  // No steps of its own. Subclasses that inherit this delete match the same entry; one that
  // overrides it is called through Python unless it registers too.
  Entity::registerDelete(cls.cls(), nullptr);
}

}  // namespace halvorn::entity
