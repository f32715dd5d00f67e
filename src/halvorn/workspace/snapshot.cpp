// The whole cell as configuration, state and snapshot messages, and the cell rebuilt from them.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/vtk_collect.h"
#include "common/construct_guard.h"
#include "common/errors.h"
#include "common/logging.h"
#include "common/messages.h"
#include "common/name_table.h"
#include "common/shown.h"
#include "workspace/workspace.h"

namespace halvorn::workspace {
namespace {

// Robots come before what they carry, so an attached effector and a grasped item end where their
// own entries put them.
constexpr std::array<std::size_t, 6> kReadOrder{kRobot, kEffector, kItem, kCamera, kFiducial, kTaskRegion};
// Task regions before the items that name them, effectors before the robots that carry them.
constexpr std::array<std::size_t, 6> kBuildOrder{kTaskRegion, kEffector, kRobot, kItem, kCamera, kFiducial};

void requireMessage(py::handle message, const char* type, const char* function) {
  py::object cls = bind::messageClass("workspace_pb2", type);
  if (!py::isinstance(message, cls))
    bind::raiseTypeError(std::string(function) + "() expects a workspace_pb2." + type + ", not " +
                         std::string(py::str(py::type::of(message).attr("__name__"))));
}

// A copy of a message map's (name, entry) pairs: what runs for one entry may run any code.
py::tuple entries(py::handle message, std::size_t index) {
  return bind::snapshot(message.attr(kTables[index].field).attr("items")());
}

py::object getState(py::object self) {
  py::object state = bind::messageClass("workspace_pb2", "WorkspaceState")();
  for (std::size_t index : kReadOrder) {
    py::object map = state.attr(kTables[index].field);
    for (const auto& [name, node] : bind::dictItems(kTables[index].table.of(self))) {
      py::object entry = bind::callMethod(node, "_getState");
      map[name].attr("CopyFrom")(entry);
    }
  }
  return state;
}

// All or none: the state of every object the message names is taken before any entry is applied,
// and a refused entry puts every one of them back, in the order they were applied. All are taken
// first because an entry moves others too (a robot its grasped items, whose own entries follow).
void setState(py::object self, py::object state) {
  requireMessage(state, "WorkspaceState", "_setState");
  std::array<py::tuple, kTableCount> named;
  std::vector<std::pair<py::object, py::object>> before;  // an object and its state
  for (std::size_t index : kReadOrder) {
    named[index] = entries(state, index);
    for (py::handle pair : named[index]) {
      py::object node = bind::entryOf(kTables[index].table.of(self), pair[py::int_(0)]);
      if (node) before.emplace_back(node, bind::callMethod(node, "_getState"));
    }
  }
  try {
    for (std::size_t index : kReadOrder) {
      for (py::handle pair : named[index]) {
        py::object name = pair[py::int_(0)];
        py::object node = bind::entryOf(kTables[index].table.of(self), name);
        if (node)
          bind::callMethod(node, "_setState", py::arg("state") = pair[py::int_(1)]);
        else
          bind::logWarning(std::string(kTables[index].title) + " " + std::string(py::str(name)) + " not in Workspace");
      }
    }
  } catch (...) {
    for (const auto& [node, previous] : before)
      bind::ignoringErrors([&] { bind::callMethod(node, "_setState", py::arg("state") = previous); });
    throw;
  }
}

py::object getConfig(py::object self) {
  py::object config = bind::messageClass("workspace_pb2", "WorkspaceConfig")();
  for (std::size_t index : kReadOrder) {
    const TableKind& table_kind = kTables[index];
    bind::saveEntries(self, table_kind.list, table_kind.lookup, tableClass(index).attr("_getConfig"),
                      config.attr(table_kind.field));
  }
  return config;
}

// What a rebuild replaces: kept aside while the new cell is built in its place, and put back when
// the build fails, so the previous cell comes back whole.
constexpr std::array<const char*, kTableCount + 1> cellAttributes() {
  std::array<const char*, kTableCount + 1> names{"_origin_link"};
  for (std::size_t index = 0; index < kTableCount; ++index) names[index + 1] = kTables[index].table.attribute;
  return names;
}
constexpr std::array<const char*, kTableCount + 1> kCell = cellAttributes();

void setConfig(py::object self, py::object config) {
  requireMessage(config, "WorkspaceConfig", "_setConfig");
  bind::DeferVtkCollection defer;
  bind::resetAndRebuild(self, kCell, [&] {
    for (std::size_t index : kBuildOrder)
      bind::rebuildEntries(config.attr(kTables[index].field), tableClass(index).attr("_CreateFromConfig"), "workspace",
                           self);
  });
}

py::object getSnapshot(py::object self) {
  py::object config = bind::callMethod(self, "_getConfig");
  py::object state = bind::callMethod(self, "_getState");
  py::object snapshot = bind::messageClass("workspace_pb2", "WorkspaceSnapshot")();
  snapshot.attr("config").attr("CopyFrom")(config);
  snapshot.attr("state").attr("CopyFrom")(state);
  return snapshot;
}

// A state that cannot be applied undoes the rebuild too: the snapshot is taken whole or not at all.
void setSnapshot(py::object self, py::object snapshot) {
  requireMessage(snapshot, "WorkspaceSnapshot", "_setSnapshot");
  bind::DeferVtkCollection defer;
  bind::restoreAttributesOnError(self, kCell, [&] {
    bind::callMethod(self, "_setConfig", py::arg("config") = snapshot.attr("config"));
    bind::callMethod(self, "_setState", py::arg("state") = snapshot.attr("state"));
  });
}

}  // namespace

void defineSnapshot(WorkspaceClass& cls) {
  cls.def("_getState", shown::as<shown::workspace_pb2::WorkspaceState(py::object)>(&getState),
          "A new workspace_pb2.WorkspaceState: each robot, effector, item, camera, fiducial and task region's own "
          "_getState() under its name, table by table in registration order. Tool frames have no entry.")
      .def("_setState", shown::as<void(py::object, shown::workspace_pb2::WorkspaceState)>(&setState), py::arg("state"),
           "Apply each entry of a workspace_pb2.WorkspaceState to the object of its kind and name (robots, "
           "effectors, items, cameras, fiducials, task regions, in that order). A name the workspace lacks logs the "
           "warning \"{Kind} {name} not in Workspace\" and is skipped; objects the message leaves out stay put. An "
           "entry that raises puts every named object back where it was before the error passes on.")
      .def("_getConfig", shown::as<shown::workspace_pb2::WorkspaceConfig(py::object)>(&getConfig),
           "A new workspace_pb2.WorkspaceConfig: every object under its name, written by its kind's base class "
           "(Item._getConfig(item) and the like); a robot's entry holds its tool frames. The base class's TypeError "
           "for an object of a class it does not know.")
      .def("_setConfig", shown::as<void(py::object, shown::workspace_pb2::WorkspaceConfig)>(&setConfig),
           py::arg("config"),
           "Replace the cell by the objects of a workspace_pb2.WorkspaceConfig under a new origin link, built by "
           "their kinds' factories in the order task regions, effectors, robots, items, cameras, fiducials; no state "
           "is applied. When an entry fails, its error passes on and the previous cell stays as it was.")
      .def("_getSnapshot", shown::as<shown::workspace_pb2::WorkspaceSnapshot(py::object)>(&getSnapshot),
           "A new workspace_pb2.WorkspaceSnapshot of _getConfig() and then _getState().")
      .def("_setSnapshot", shown::as<void(py::object, shown::workspace_pb2::WorkspaceSnapshot)>(&setSnapshot),
           py::arg("snapshot"),
           "_setConfig(snapshot.config), then _setState(snapshot.state). When either fails, its error passes on and "
           "the previous cell stays as it was.");
}

}  // namespace halvorn::workspace
