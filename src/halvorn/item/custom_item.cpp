#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "conversions/conversions.h"
#include "item/item.h"

namespace halvorn::item {
namespace {

py::object baseLink(py::handle self) { return self.attr("_chain").attr("_getBaseLink")(); }

// The children as they are when a walk starts, each held: a child's call may detach any of them
// from the item's own list, or free it.
py::tuple children(py::handle self) { return bind::snapshot(bind::callMethod(self, "_getChildren")); }

// The constructor of a kind, as the factory calls it: the workspace, the name and the three
// switches. chain(self) gives the mesh folder and the description file; then(self) runs last.
template <class Cls, class Chain, class Then>
void defineKindInit(Cls& cls, Chain chain, Then then, const char* doc) {
  cls.init(
      [chain, then](py::object self, shown::Workspace workspace, shown::Str name,
                    shown::Bool check_robot_base_collision, shown::Bool check_contact_surface_collision,
                    shown::Bool check_other_item_collision) {
        Item::construct(self, [&] {
          const auto [mesh_file_path, file] = chain(self);
          Item::init(self, workspace, name, mesh_file_path, file, node::Node::noLinkFrames(),
                     check_robot_base_collision, check_contact_surface_collision, check_other_item_collision);
          then(self);
        });
      },
      py::arg("workspace"), py::arg("name"), py::arg("check_robot_base_collision") = false,
      py::arg("check_contact_surface_collision") = false, py::arg("check_other_item_collision") = false, doc);
}

// The item's own chain first, then every child, whatever its kind.
void showAll(py::object self, const char* operation, py::object show) {
  self.attr("_chain").attr(operation)(py::arg("show") = show);
  for (py::handle child : children(self)) bind::callMethod(child, operation, py::arg("show") = show);
}

// False when the item's own links or any child hide something; children without the test have
// nothing to hide.
bool allVisible(py::object self, const char* test) {
  if (!bind::isTrue(self.attr("_chain").attr(test)())) return false;
  for (py::handle child : children(self)) {
    py::object child_test = py::getattr(child, test, py::none());
    if (!child_test.is_none() && !bind::isTrue(child_test())) return false;
  }
  return true;
}

void adopt(py::object self, const char* list, py::object child) {
  // Adopting undoes itself when it fails; only then is the child listed.
  bind::callMethod(self, "_addChild", py::arg("child") = child, py::arg("parent_link") = baseLink(self));
  self.attr(list).attr("append")(child);
}

py::object getConfig(py::object self) {
  py::object body = bind::messageClass("dynamics_pb2", "Body")(py::arg("name") = bind::callMethod(self, "name"));
  body.attr("inertia").attr("CopyFrom")(bind::callMethod(self.attr("_inertia"), "_getConfig"));
  // The lists as they are now: a surface's or obstacle's _getConfig may change them.
  for (py::handle surface : bind::snapshot(self.attr("_surfaces"))) {
    body.attr("surfaces").attr("append")(bind::callMethod(surface, "_getConfig"));
    body.attr("materials").attr("append")(bind::callMethod(surface.attr("material"), "_getConfig"));
  }
  for (py::handle obstacle : bind::snapshot(self.attr("_obstacles")))
    body.attr("obstacles").attr("append")(bind::callMethod(obstacle, "_getConfig"));
  py::object config = bind::messageClass("item_pb2", "CustomItem")();
  config.attr("body").attr("CopyFrom")(body);
  return config;
}

// Built aside, then swapped in: materials are checked and every surface, obstacle and the inertia
// are built before the item is reset, so a message that fails leaves the item as it was.
void setConfig(py::object self, py::object config) {
  py::object body = config.attr("body");
  py::object material_class = py::module_::import("halvorn.material").attr("Material");
  py::dict materials;
  for (py::handle entry : bind::snapshot(body.attr("materials"))) {
    py::object material = material_class();
    bind::callMethod(material, "_setConfig", py::arg("config") = entry);
    materials[material.attr("name")] = material;
  }
  py::tuple surface_entries = bind::snapshot(body.attr("surfaces"));
  for (py::handle entry : surface_entries) {
    py::object name = entry.attr("material");
    if (!materials.contains(name)) bind::raiseKeyError(name);
  }
  py::module_ shape = py::module_::import("halvorn.shape");
  py::list surfaces, obstacles;
  // Each shape is made with the values its message gives (what its _setConfig would take), so its
  // chain is built once rather than built empty and rebuilt.
  py::object mesh_class = shape.attr("Mesh");
  for (py::handle entry : surface_entries) {
    py::object mesh = entry.attr("mesh");
    py::object pose = py::cast(conversions::pbToPose3(entry.attr("pose")));
    surfaces.append(shape.attr("Surface")(
        py::arg("mesh") = mesh_class(py::arg("filename") = mesh.attr("filename"), py::arg("scale") = mesh.attr("scale")),
        py::arg("pose") = pose, py::arg("material") = materials[entry.attr("material")]));
  }
  py::object primitive_of = shape.attr("_primitiveFromConfig");
  for (py::handle entry : bind::snapshot(body.attr("obstacles"))) {
    py::object primitive = primitive_of(entry.attr("primitive"));
    py::object pose = py::cast(conversions::pbToPose3(entry.attr("pose")));
    obstacles.append(shape.attr("Obstacle")(py::arg("primitive") = primitive, py::arg("pose") = pose));
  }
  py::object inertia = py::module_::import("halvorn.dynamics").attr("Inertia")();
  bind::callMethod(inertia, "_setConfig", py::arg("config") = body.attr("inertia"));

  bind::callMethod(self, "_resetItem");
  for (py::handle surface : surfaces) bind::callMethod(self, "addSurface", py::arg("surface") = surface);
  for (py::handle obstacle : obstacles) bind::callMethod(self, "addObstacle", py::arg("obstacle") = obstacle);
  self.attr("_inertia") = inertia;
}

// The surfaces and obstacles the item adopted are deleted; anything else it adopted moves to the
// new base link, so it keeps following the item.
void resetItem(py::object self) {
  std::unordered_set<PyObject*> seen;
  std::vector<py::object> contents;
  for (const char* list : {"_surfaces", "_obstacles"}) {
    for (py::handle child : bind::snapshot(self.attr(list))) {
      if (!py::getattr(child, "_parent", py::none()).is(self) || !seen.insert(child.ptr()).second) continue;
      contents.push_back(py::reinterpret_borrow<py::object>(child));
    }
  }
  for (const py::object& child : contents) bind::callMethod(child, "delete");
  bind::callMethod(self, "_unlinkParentFromOrigin");
  bind::callMethod(self, "_resetChain");
  bind::callMethod(self, "_syncParentToOrigin");
  py::object base = baseLink(self);
  for (py::handle child : children(self)) bind::callMethod(child, "_setParentLink", py::arg("link") = base);
  bind::callMethod(self, "_initMembers");
}

void initMembers(py::object self) {
  self.attr("_obstacles") = py::list();
  self.attr("_surfaces") = py::list();
  self.attr("_inertia") = bind::importedModule("halvorn.dynamics").attr("Inertia")();
}

}  // namespace

py::object bindCustomItem(py::module_& m) {
  bind::ModelClass<CustomItem, Item> cls(
      m, "CustomItem",
      "An item assembled at run time: surfaces (meshes with a material) and obstacles (primitives), each a child "
      "entity hung under the item's base link, and one Inertia.");
  defineKindInit(
      cls, [](py::handle) { return std::pair<py::object, py::object>(py::str("./"), py::none()); },
      [](py::handle self) { bind::callMethod(self, "_initMembers"); },
      "An empty custom item called name in workspace: no surfaces, no obstacles, a default Inertia.");
  cls.def(
         "showSurfaces", [](py::object self, shown::Bool show) { showAll(self, "showSurfaces", show); },
         py::arg("show"), "Show or hide the surfaces of the item's chain and of every child.")
      .def(
          "showObstacles", [](py::object self, shown::Bool show) { showAll(self, "showObstacles", show); },
          py::arg("show"), "Show or hide the obstacles of the item's chain and of every child.")
      .def(
          "getSurfacesVisible", [](py::object self) { return allVisible(self, "getSurfacesVisible"); },
          "Whether every surface of the item's chain and of its children is visible.")
      .def(
          "getObstaclesVisible", [](py::object self) { return allVisible(self, "getObstaclesVisible"); },
          "Whether every obstacle of the item's chain and of its children is visible.")
      .attribute<void, shown::Inertia>("getInertia", "setInertia", "_inertia", "The item's Inertia, itself.",
                 "Store inertia (the object itself) as the item's Inertia.")
      .def(
          "addSurface", [](py::object self, shown::Surface surface) { adopt(self, "_surfaces", surface); },
          py::arg("surface"), "Adopt surface as a child hung under the base link and list it among the surfaces.")
      .def(
          "addObstacle", [](py::object self, shown::Obstacle obstacle) { adopt(self, "_obstacles", obstacle); },
          py::arg("obstacle"), "Adopt obstacle as a child hung under the base link and list it among the obstacles.")
      .getter<shown::List<shown::Surface>>("getSurfaces", "_surfaces",
                                           "The list of surfaces itself, in the order added.")
      .getter<shown::List<shown::Obstacle>>("getObstacles", "_obstacles",
                                            "The list of obstacles itself, in the order added.")
      .def("_getConfig", shown::as<shown::item_pb2::CustomItem(py::object)>(&getConfig),
           "A new item_pb2.CustomItem: a body named after the item with its inertia, its surfaces and obstacles in "
           "order, and one material per surface.")
      .def("_setConfig", shown::as<void(py::object, shown::item_pb2::CustomItem)>(&setConfig), py::arg("config"),
           "Rebuild the item from an item_pb2.CustomItem. KeyError(name) for a surface whose material the body "
           "lacks; any failure leaves the item as it was.")
      .def("_initMembers", &initMembers, "New empty lists of obstacles and surfaces and a new default Inertia.")
      .def("_resetItem", &resetItem,
           "Delete the surfaces and obstacles, rebuild the chain as one link hung under the workspace origin, and "
           "start with empty lists and a default Inertia.");
  return cls.cls();
}

py::object bindDesk(py::module_& m) {
  bind::ModelClass<Desk, Item> cls(m, "Desk", "The preset desk: an item whose chain comes from the resource folder.");
  cls.cls().attr("REL_ZDF_FILENAME") = "desk_description/desk.zdf";
  defineKindInit(
      cls,
      [](py::handle self) {
        py::object resources = py::module_::import("halvorn.constants").attr("RESOURCE_PATH");
        // Read through the object, so a subclass with its own constant loads its own file.
        py::object file = py::module_::import("os").attr("path").attr("join")(resources, self.attr("REL_ZDF_FILENAME"));
        return std::pair<py::object, py::object>(resources, file);
      },
      [](py::handle) {}, "A desk called name in workspace, loaded from RESOURCE_PATH/REL_ZDF_FILENAME.");
  cls.def(
         "_getConfig", [](py::object) -> shown::item_pb2::Desk { return bind::messageClass("item_pb2", "Desk")(); },
         "A new empty item_pb2.Desk.")
      .def(
          "_setConfig", [](py::object, shown::item_pb2::Desk) {}, py::arg("config"),
          "Nothing to apply: the desk's model is fixed.");
  return cls.cls();
}

}  // namespace halvorn::item
