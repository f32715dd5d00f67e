// The cell: the origin link that every placed object hangs under, and one name table per kind of
// node (robots, tool frames, effectors, items, cameras, fiducials, task regions).
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>

#include "common/export.h"
#include "common/model_class.h"
#include "property/property.h"

namespace halvorn::workspace {

namespace py = pybind11;

// State in the instance __dict__: `_origin_link` and the seven tables (dicts in registration order).
struct Workspace : property::WithConfig, property::WithState {};

using WorkspaceClass = bind::ModelClass<Workspace, property::WithConfig, property::WithState>;

// One kind of node the workspace files, in the order every operation tests them. A kind whose
// module exists names it here; the others have no class yet, so nothing is filed under them, their
// add operation refuses everything and their lookups find nothing. A new kind joins by naming its
// module and class in its row.
struct Kind {
  const char* module;  // nullptr until the kind is built
  const char* cls;
  const char* noun;
  const char* table;
  const char* add;
  const char* argument;
  const char* list;
  const char* lookup;
  const char* header;
  const char* field;  // its map in the configuration and state messages; nullptr for none
  const char* title;  // how the state's warning names the kind
};

enum KindIndex : std::size_t { kRobot, kToolFrame, kEffector, kItem, kCamera, kFiducial, kTaskRegion, kKindCount };

inline constexpr std::array<Kind, kKindCount> kKinds{{
    {"halvorn.robot", "Robot", "robot", "_robots", "_addRobot", "robot", "getRobots", "getRobot", "  Robots\n", "robots",
     "Robot"},
    {"halvorn.tool", "ToolFrame", "tool frame", "_tool_frames", "_addToolFrame", "tool", "getToolFrames",
     "getToolFrame", "  Tool Frames\n", nullptr, "ToolFrame"},
    {"halvorn.effector", "Effector", "effector", "_effectors", "_addEffector", "effector", "getEffectors", "getEffector",
     "  Effectors\n", "effectors", "Effector"},
    {"halvorn.item", "Item", "item", "_items", "_addItem", "item", "getItems", "getItem", "  Items\n", "items", "Item"},
    {"halvorn.camera", "Camera", "camera", "_cameras", "_addCamera", "camera", "getCameras", "getCamera",
     "  Cameras\n", "cameras", "Camera"},
    {"halvorn.fiducial", "Fiducial", "fiducial", "_fiducials", "_addFiducial", "fiducial", "getFiducials",
     "getFiducial", "  Fiducials\n", "fiducials", "Fiducial"},
    {"halvorn.task", "TaskRegion", "task region", "_task_regions", "_addTaskRegion", "task_region", "getTaskRegions",
     "getTaskRegion", "  Task Regions\n", "task_regions", "TaskRegion"},
}};

// The class of a kind; None for a kind not built yet.
const py::object& kindClass(std::size_t kind);

// The workspace's table of a kind, itself.
py::dict table(py::handle self, std::size_t kind);

// _getConfig, _setConfig, _getState, _setState, _getSnapshot and _setSnapshot.
void defineSnapshot(WorkspaceClass& cls);

// loadHalvornTableCsv.
void defineTableLoader(WorkspaceClass& cls);

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::workspace
