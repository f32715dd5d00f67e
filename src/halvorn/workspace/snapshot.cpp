// The whole cell as configuration, state and snapshot messages, and the cell rebuilt from them.
#include <array>
#include <string>

#include "common/construct_guard.h"
#include "common/errors.h"
#include "common/logging.h"
#include "common/messages.h"
#include "workspace/workspace.h"

namespace halvorn::workspace {
namespace {

// Robots come before what they carry, so an attached effector and a grasped item end where their
// own entries put them.
constexpr std::array<std::size_t, 6> kReadOrder{kRobot, kEffector, kItem, kCamera, kFiducial, kTaskRegion};
// Task regions before the items that name them, effectors before the robots that carry them.
constexpr std::array<std::size_t, 6> kBuildOrder{kTaskRegion, kEffector, kRobot, kItem, kCamera, kFiducial};

// Which kinds each message carries: a kind's map joins the messages with its kind's own messages,
// and a kind without a class has nothing to write or build.
struct Carried {
  std::array<bool, kKindCount> config{};
  std::array<bool, kKindCount> state{};
};

Carried& carried() {
  static Carried carried;
  return carried;
}

bool hasMap(const char* message, const char* field) {
  py::object fields = bind::messageClass("workspace_pb2", message).attr("DESCRIPTOR").attr("fields_by_name");
  return fields.contains(field);
}

void requireMessage(py::handle message, const char* type, const char* function) {
  py::object cls = bind::messageClass("workspace_pb2", type);
  if (!py::isinstance(message, cls))
    bind::raiseTypeError(std::string(function) + "() expects a workspace_pb2." + type + ", not " +
                         std::string(py::str(py::type::of(message).attr("__name__"))));
}

// A copy of a message map's (name, entry) pairs: what runs for one entry may run any code.
py::list entries(py::handle message, std::size_t kind) {
  return py::list(message.attr(kKinds[kind].field).attr("items")());
}

py::object getState(py::object self) {
  py::object state = bind::messageClass("workspace_pb2", "WorkspaceState")();
  for (std::size_t kind : kReadOrder) {
    if (!carried().state[kind]) continue;
    py::object map = state.attr(kKinds[kind].field);
    for (py::handle pair : py::list(table(self, kind).attr("items")())) {
      py::object entry = bind::callMethod(pair[py::int_(1)], "_getState");
      map[pair[py::int_(0)]].attr("CopyFrom")(entry);
    }
  }
  return state;
}

void setState(py::object self, py::object state) {
  requireMessage(state, "WorkspaceState", "_setState");
  for (std::size_t kind : kReadOrder) {
    if (!carried().state[kind]) continue;
    for (py::handle pair : entries(state, kind)) {
      py::object name = pair[py::int_(0)];
      py::dict objects = table(self, kind);
      if (!objects.contains(name)) {
        bind::logWarning(std::string(kKinds[kind].title) + " " + std::string(py::str(name)) + " not in Workspace");
        continue;
      }
      py::object node = objects[name];
      bind::callMethod(node, "_setState", py::arg("state") = pair[py::int_(1)]);
    }
  }
}

py::object getConfig(py::object self) {
  py::object config = bind::messageClass("workspace_pb2", "WorkspaceConfig")();
  for (std::size_t kind : kReadOrder) {
    if (!carried().config[kind]) continue;
    const Kind& k = kKinds[kind];
    py::object map = config.attr(k.field);
    py::object write = kindClass(kind).attr("_getConfig");
    // The names as listed now: a subclass's list may be one it keeps, and a lookup or a _getConfig
    // may run any code.
    for (py::handle name : bind::snapshot(bind::callMethod(self, k.list))) {
      py::object node = bind::callMethod(self, k.lookup, py::arg("name") = name);
      py::object entry = write(node);
      map[name].attr("CopyFrom")(entry);
    }
  }
  return config;
}

// What a rebuild replaces: kept aside while the new cell is built in its place, and put back when
// the build fails, so the previous cell comes back whole.
constexpr std::array<const char*, kKindCount + 1> kCell{"_origin_link",  kKinds[0].table, kKinds[1].table,
                                                        kKinds[2].table, kKinds[3].table, kKinds[4].table,
                                                        kKinds[5].table, kKinds[6].table};

void setConfig(py::object self, py::object config) {
  requireMessage(config, "WorkspaceConfig", "_setConfig");
  bind::restoreAttributesOnError(self, kCell, [&] {
    bind::callMethod(self, "_reset");
    for (std::size_t kind : kBuildOrder) {
      if (!carried().config[kind]) continue;
      py::object create = kindClass(kind).attr("_CreateFromConfig");
      // The factories register what they build; nothing is kept here.
      for (py::handle pair : entries(config, kind))
        create(py::arg("workspace") = self, py::arg("config") = pair[py::int_(1)], py::arg("name") = pair[py::int_(0)]);
    }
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
  bind::restoreAttributesOnError(self, kCell, [&] {
    bind::callMethod(self, "_setConfig", py::arg("config") = snapshot.attr("config"));
    bind::callMethod(self, "_setState", py::arg("state") = snapshot.attr("state"));
  });
}

}  // namespace

void defineSnapshot(WorkspaceClass& cls) {
  for (std::size_t kind = 0; kind < kKindCount; ++kind) {
    const char* field = kKinds[kind].field;
    const bool built = !kindClass(kind).is_none() && field;
    carried().config[kind] = built && hasMap("WorkspaceConfig", field);
    carried().state[kind] = built && hasMap("WorkspaceState", field);
  }
  cls.def("_getState", &getState,
          "A new workspace_pb2.WorkspaceState: each robot, effector, item, camera, fiducial and task region's own "
          "_getState() under its name, table by table in registration order. Tool frames have no entry.")
      .def("_setState", &setState, py::arg("state"),
           "Apply each entry of a workspace_pb2.WorkspaceState to the object of its kind and name (robots, "
           "effectors, items, cameras, fiducials, task regions, in that order). A name the workspace lacks logs the "
           "warning \"{Kind} {name} not in Workspace\" and is skipped; objects the message leaves out stay put.")
      .def("_getConfig", &getConfig,
           "A new workspace_pb2.WorkspaceConfig: every object under its name, written by its kind's base class "
           "(Item._getConfig(item) and the like); a robot's entry holds its tool frames. The base class's TypeError "
           "for an object of a class it does not know.")
      .def("_setConfig", &setConfig, py::arg("config"),
           "Replace the cell by the objects of a workspace_pb2.WorkspaceConfig under a new origin link, built by "
           "their kinds' factories in the order task regions, effectors, robots, items, cameras, fiducials; no state "
           "is applied. When an entry fails, its error passes on and the previous cell stays as it was.")
      .def("_getSnapshot", &getSnapshot,
           "A new workspace_pb2.WorkspaceSnapshot of _getConfig() and then _getState().")
      .def("_setSnapshot", &setSnapshot, py::arg("snapshot"),
           "_setConfig(snapshot.config), then _setState(snapshot.state). When either fails, its error passes on and "
           "the previous cell stays as it was.");
}

}  // namespace halvorn::workspace
