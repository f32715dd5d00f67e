#include "item/item.h"

#include <array>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/kinds.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "conversions/conversions.h"
#include "node/placed.h"
#include "pose/pose.h"
#include "property/settings.h"

namespace halvorn::item {
namespace {

// A collision-check switch: its property, its accessors, and its field in the configuration
// message (also the constructor's keyword).
struct Switch {
  const char* display_name;
  const char* attr;
  const char* setter;
  const char* getter;
  const char* field;
};

constexpr std::array<Switch, 3> kSwitches{{
    {"Check Robot Base Collision", "_check_robot_base_collision", "setCheckRobotBaseCollision",
     "getCheckRobotBaseCollision", "check_robot_base_collision"},
    {"Check Contact Surface Collision", "_check_contact_surface_collision", "setCheckContactSurfaceCollision",
     "getCheckContactSurfaceCollision", "check_contact_surface_collision"},
    {"Check Other Item Collision", "_check_other_item_collision", "setCheckOtherItemCollision",
     "getCheckOtherItemCollision", "check_other_item_collision"},
}};

py::object regionNames(py::handle self) { return self.attr("_task_region_names"); }

py::object workspaceOf(py::handle self) { return self.attr("_workspace"); }

// A new dict: each name of the item with its region in the item's workspace. Every name is looked
// up before any is returned.
py::dict taskRegions(py::object self) {
  py::object workspace = workspaceOf(self);
  py::dict regions;
  // The names as they are now: a lookup may run any code.
  for (py::handle name : bind::snapshot(regionNames(self)))
    regions[name] = workspace.attr("getTaskRegion")(py::arg("name") = name);
  return regions;
}

void syncTaskRegionPoses(py::object self) {
  py::object regions = bind::callMethod(self, "getTaskRegions");
  py::object pose = bind::callMethod(self, "getBasePose");
  // A copy: a region's setBasePose may run any code.
  for (py::handle region : bind::snapshot(regions.attr("values")()))
    bind::callMethod(region, "setBasePose", py::arg("pose") = pose);
}

// Entity.setBasePose as the entity module bound it (the class's own entry, held for good).
py::handle& entitySetBasePose() {
  static py::handle entry;
  return entry;
}

// What Entity.setBasePose(self, pose=pose) does: in C++ while the entity's entry is the one it
// bound and pose is a Pose, else through the class attribute (a replaced one, or its TypeError).
void placeAsEntity(py::handle self, py::handle pose) {
  static const py::handle entity = py::type::of<entity::Entity>();  // bound classes live for good
  static const bind::Name name("setBasePose");
  if (_PyType_Lookup(reinterpret_cast<PyTypeObject*>(entity.ptr()), name.ptr()) == entitySetBasePose().ptr() &&
      py::isinstance<pose::Pose>(pose)) {
    entity::Entity::setBasePose(self, pose);
    return;
  }
  entity.attr("setBasePose")(self, py::arg("pose") = pose);
}

// Every region is looked up before the item moves, so a name the workspace lacks leaves the item
// and its regions where they were.
void setBasePose(py::object self, py::object pose, py::object sync_task_regions) {
  const bool sync = bind::isTrue(sync_task_regions);
  if (sync) bind::callMethod(self, "getTaskRegions");
  placeAsEntity(self, pose);
  if (sync) bind::callMethod(self, "_syncTaskRegionPoses");
}

// The new name is kept only once it and every earlier name name a region of the workspace.
void addTaskRegion(py::object self, py::object task_region) {
  py::object name = bind::callMethod(task_region, "name");
  workspaceOf(self).attr("getTaskRegion")(py::arg("name") = name);
  bind::callMethod(self, "getTaskRegions");
  regionNames(self).attr("add")(name);
  bind::callMethod(self, "_syncTaskRegionPoses");
}

// What every item has: Item._getConfig(item) writes it before the member of the item's exact
// kind (the kinds' own _getConfig returns only their member) and the factory reads it back.
void writeCommon(py::handle self, py::handle config) {
  py::list names = bind::listCopy(regionNames(self));  // sorted here, never the item's own
  names.attr("sort")(py::arg("key") = py::module_::import("builtins").attr("str"));
  config.attr("task_regions").attr("extend")(names);
  for (const Switch& s : kSwitches) py::setattr(config, s.field, self.attr(s.attr).attr("_data"));
}

py::dict switchArguments(py::handle config) {
  py::dict switches;
  for (const Switch& s : kSwitches) switches[s.field] = config.attr(s.field);
  return switches;
}

void applyRegionNames(py::handle item, py::handle, py::handle config, std::vector<py::object>&) {
  py::setattr(item, "_task_region_names", py::set(config.attr("task_regions")));
}

// The kinds in the order the factory tests their members, filled as the module binds them; the
// task-region names and the switches around them.
bind::Family& items() {
  static auto* family =
      new bind::Family({"item_pb2", "ItemConfig"}, node::kWorkspaceOwner, "Unsupported item '{}'",
                       {&writeCommon, &switchArguments, &applyRegionNames});  // outlives finalisation
  return *family;
}

}  // namespace

void Item::init(py::handle self, py::handle workspace, py::handle name, py::handle mesh_file_path, py::handle file,
                py::handle display_link_frames, py::handle check_robot_base_collision,
                py::handle check_contact_surface_collision, py::handle check_other_item_collision) {
  construct(self, [&] {
    node::Node::init(self, workspace, name, mesh_file_path, file, display_link_frames);
    py::setattr(self, "_task_region_names", py::set());
    const std::array<py::handle, 3> values{check_robot_base_collision, check_contact_surface_collision,
                                           check_other_item_collision};
    py::object boolean = bind::importedModule("builtins").attr("bool");
    for (size_t i = 0; i < kSwitches.size(); ++i) {
      const Switch& s = kSwitches[i];
      property::registerAccessorSetting(self, s.attr, s.display_name, boolean, values[i], s.getter, s.setter);
    }
  });
}

void bindItem(py::module_& m) {
  bind::ModelClass<Item, node::Node> cls(
      m, "Item",
      "An object placed in the cell: three collision-check switches, and task regions (kept by name, looked up in "
      "the workspace at each use) that take the item's base pose whenever it moves.");
  cls.init(
      [](py::object self, shown::Workspace workspace, shown::Str name, shown::Path mesh_file_path,
         shown::Optional<shown::Path> file, shown::List<shown::Str> display_link_frames,
         shown::Bool check_robot_base_collision, shown::Bool check_contact_surface_collision,
         shown::Bool check_other_item_collision) {
        Item::init(self, workspace, name, mesh_file_path, file, display_link_frames, check_robot_base_collision,
                   check_contact_surface_collision, check_other_item_collision);
      },
      py::arg("workspace"), py::arg("name"), py::arg("mesh_file_path") = "./", py::arg("file") = py::none(),
      py::arg("display_link_frames") = node::Node::noLinkFrames(), py::arg("check_robot_base_collision") = false,
      py::arg("check_contact_surface_collision") = false, py::arg("check_other_item_collision") = false,
      "An item called name in workspace (see Node for mesh_file_path, file and display_link_frames), with its three "
      "collision-check switches.");
  for (const Switch& s : kSwitches) {
    const std::string what = std::string("the \"") + s.display_name + "\" switch";
    property::defineDataAccessors<shown::Bool>(
        cls, s.getter, s.setter, s.attr, "enable", "The stored value of " + what + ".",
        "Store enable as " + what + ", unchecked (the property's write checks).");
  }
  cls.def(
         "_getState",
         [](py::object self) -> shown::item_pb2::ItemState {
           return node::basePoseState(self, "item_pb2", "ItemState");
         },
         "A new item_pb2.ItemState holding the base pose.")
      .def(
          "_setState",
          [](py::object self, shown::item_pb2::ItemState state) {
            bind::callMethod(self, "setBasePose", conversions::pbToPose3(state.attr("base_pose")),
                             py::arg("sync_task_regions") = false);
          },
          py::arg("state"), "Take the base pose of an item_pb2.ItemState; the task regions stay where they are.")
      .def("addTaskRegion", shown::as<void(py::object, shown::TaskRegion)>(&addTaskRegion), py::arg("task_region"),
           "Keep the region's name and move all the item's regions to its base pose. NameError \"No task region "
           "named '{name}'\" when the workspace lacks one of the names; the name is not kept then.")
      .def("getTaskRegions", shown::as<shown::Dict<shown::Str, shown::TaskRegion>(py::object)>(&taskRegions),
           "A new dict from each task-region name of the item to the workspace's region of that name; the "
           "workspace's NameError for a name it lacks.")
      .def("setBasePose", shown::as<void(py::object, shown::Pose, shown::Bool)>(&setBasePose), py::arg("pose"),
           py::arg("sync_task_regions") = true,
           "Place the item at pose, then, when sync_task_regions, give each of its task regions that base pose. "
           "Every region is looked up first: NameError for a missing one, and nothing moves.")
      .def("_syncTaskRegionPoses", &syncTaskRegionPoses, "Give each of the item's task regions the item's base pose.");
  items().define<shown::item_pb2::ItemConfig, shown::Workspace>(
      cls,
      "A new item_pb2.ItemConfig: task-region names, the three switches, and the member of the item's exact kind "
      "(desk or custom_item). TypeError \"Unsupported item '{name}'\" for any other class.",
      "A new Desk or CustomItem called name in workspace, from the first member of an item_pb2.ItemConfig that is "
      "set (desk, then custom_item), with the message's switches and task-region names. TypeError \"Unsupported "
      "item '{name}'\" when neither is set; nothing is registered then, nor when the member cannot be applied.");
}

void bindModule(py::module_& m) {
  py::module_::import("halvorn.task");
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.node");
  py::module_::import("halvorn.dynamics");
  py::module_::import("halvorn.pose");
  py::module_::import("halvorn.material");
  py::module_::import("halvorn.conversions");
  py::module_::import("halvorn.shape");
  py::module_::import("halvorn.constants");
  py::module_::import("draxen.api.dynamics_pb2");
  py::module_::import("draxen.api.item_pb2");
  m.doc() = "Item, CustomItem and Desk: objects placed in the cell, carrying their task regions along.";
  // Held, so that no entry put there later can reuse its address.
  entitySetBasePose() = py::handle(_PyType_Lookup(reinterpret_cast<PyTypeObject*>(py::type::of<entity::Entity>().ptr()),
                                                  py::str("setBasePose").ptr()))
                            .inc_ref();
  bindItem(m);
  // The order the factory tests the members in.
  items().add(bindDesk(m), "desk");
  items().add(bindCustomItem(m), "custom_item");
}

}  // namespace halvorn::item
