// The cell: the origin link that every placed object hangs under, and one name table per class of
// node (robots, tool frames, effectors, items, cameras, fiducials, task regions).
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>

#include "common/export.h"
#include "common/name_table.h"
#include "common/model_class.h"
#include "property/property.h"

namespace halvorn::workspace {

namespace py = pybind11;

// State in the instance __dict__: `_origin_link` and the seven tables (dicts in registration order).
struct Workspace : property::WithConfig, property::WithState {};

using WorkspaceClass = bind::ModelClass<Workspace, property::WithConfig, property::WithState>;

// One table of nodes the workspace files, in the order every operation tests them: its class, its
// name table (attribute and the noun of its lookup's NameError), the operations that serve it, and
// its map in the configuration and state messages. A new node class joins by adding its row.
struct TableKind {
  const char* module;
  const char* cls;
  bind::NameTable table;
  const char* add;
  const char* argument;
  const char* list;
  const char* lookup;
  const char* header;
  const char* field;  // nullptr for tool frames: they travel inside their robot's configuration
  const char* title;  // how the state's warning names the node's class
};

enum TableIndex : std::size_t { kRobot, kToolFrame, kEffector, kItem, kCamera, kFiducial, kTaskRegion, kTableCount };

inline constexpr std::array<TableKind, kTableCount> kTables{{
    {"halvorn.robot", "Robot", {"_robots", "robot"}, "_addRobot", "robot", "getRobots", "getRobot", "  Robots\n",
     "robots", "Robot"},
    {"halvorn.tool", "ToolFrame", {"_tool_frames", "tool frame"}, "_addToolFrame", "tool", "getToolFrames",
     "getToolFrame", "  Tool Frames\n", nullptr, "ToolFrame"},
    {"halvorn.effector", "Effector", {"_effectors", "effector"}, "_addEffector", "effector", "getEffectors",
     "getEffector", "  Effectors\n", "effectors", "Effector"},
    {"halvorn.item", "Item", {"_items", "item"}, "_addItem", "item", "getItems", "getItem", "  Items\n", "items",
     "Item"},
    {"halvorn.camera", "Camera", {"_cameras", "camera"}, "_addCamera", "camera", "getCameras", "getCamera",
     "  Cameras\n", "cameras", "Camera"},
    {"halvorn.fiducial", "Fiducial", {"_fiducials", "fiducial"}, "_addFiducial", "fiducial", "getFiducials",
     "getFiducial", "  Fiducials\n", "fiducials", "Fiducial"},
    {"halvorn.task", "TaskRegion", {"_task_regions", "task region"}, "_addTaskRegion", "task_region",
     "getTaskRegions", "getTaskRegion", "  Task Regions\n", "task_regions", "TaskRegion"},
}};

// The class a table files, imported when the module loads.
const py::object& tableClass(std::size_t index);

// _getConfig, _setConfig, _getState, _setState, _getSnapshot and _setSnapshot.
void defineSnapshot(WorkspaceClass& cls);

// loadHalvornTableCsv.
void defineTableLoader(WorkspaceClass& cls);

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::workspace
