#include "project/project.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "behavior/behavior.h"
#include "common/vtk_collect.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/name_table.h"
#include "common/shown.h"

namespace halvorn::project {
namespace {

py::dict programMap(py::handle self) {
  py::object programs = self.attr("_behaviors");
  if (!PyDict_Check(programs.ptr())) bind::raiseTypeError("The program map of a project must be a dict");
  return py::reinterpret_borrow<py::dict>(programs);
}

// The programs (with their keys), held: a program's unnest, _str or _getConfig may change the map
// while it is walked.
std::vector<py::object> programsNow(py::handle self) { return bind::dictValues(programMap(self)); }

std::vector<std::pair<py::object, py::object>> programItemsNow(py::handle self) {
  return bind::dictItems(programMap(self));
}

py::object behaviorClass() { return py::module_::import("halvorn.behavior").attr("Behavior"); }

void reset(py::object self) {
  py::setattr(self, "_workspace", py::module_::import("halvorn.workspace").attr("Workspace")());
  py::setattr(self, "_variables", py::module_::import("halvorn.variable").attr("Variables")(py::arg("project") = self));
  py::setattr(self, "_behaviors", py::dict());
  py::setattr(self, "_system", py::module_::import("halvorn.system").attr("System")());
}

py::dict behaviors(py::object self) {
  py::dict all;
  for (const py::object& program : programsNow(self)) all.attr("update")(bind::callMethod(program, "unnest"));
  return all;
}

// Only the program itself leaves: another behaviour of the same name keeps its entry.
void removeProgram(py::object self, py::object behavior) {
  bind::removeByIdentity(programMap(self), behavior);
  behavior::noteTreeEdit();
}

std::string text(py::object self) {
  std::string out = "Workspace\n" + std::string(py::str(self.attr("_workspace")));
  out += "Variables\n" + std::string(py::str(self.attr("_variables")));
  out += "Behaviors\n";
  for (const py::object& program : programsNow(self)) out += std::string(py::str(bind::callMethod(program, "_str", 1)));
  return out;
}

py::object snapshotOf(py::object self) {
  py::object snapshot = bind::messageClass("project_pb2", "ProjectSnapshot")(
      py::arg("version") = py::module_::import("halvorn._version").attr("__version__"));
  snapshot.attr("workspace").attr("CopyFrom")(bind::callMethod(bind::callMethod(self, "workspace"), "_getSnapshot"));
  py::object stored = snapshot.attr("behaviors");
  for (const auto& [key, program] : programItemsNow(self))
    stored[key].attr("CopyFrom")(behaviorClass().attr("_getConfig")(program));
  snapshot.attr("variables").attr("CopyFrom")(bind::callMethod(bind::callMethod(self, "variables"), "_getConfig"));
  return snapshot;
}

// Rebuilds into new containers while the project's own are kept aside: a failure puts them back,
// so the project is as it was, and only a whole rebuild replaces them.
void applySnapshot(py::object self, py::object snapshot) {
  static constexpr std::array<const char*, 4> kParts{"_workspace", "_variables", "_behaviors", "_system"};
  bind::DeferVtkCollection defer;
  bind::resetAndRebuild(self, kParts, [&] {
    bind::callMethod(bind::callMethod(self, "workspace"), "_setSnapshot", snapshot.attr("workspace"));
    py::setattr(self, "_behaviors", py::dict());
    // Each behaviour built checks its name against the programs stored before it: kept as they are
    // stored, not gathered again from every tree for each one.
    behavior::ProgramNames names(self);
    std::vector<std::pair<py::object, py::object>> entries;
    for (py::handle item : bind::snapshot(snapshot.attr("behaviors").attr("items")()))
      entries.emplace_back(py::reinterpret_borrow<py::object>(item[py::int_(0)]),
                           py::reinterpret_borrow<py::object>(item[py::int_(1)]));
    // The message keeps no order of its own: programs come back in the order of their names.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return std::string(py::str(a.first)) < std::string(py::str(b.first));
    });
    for (const auto& [key, config] : entries) {
      py::object program = behaviorClass().attr("_CreateFromConfig")(py::arg("project") = self,
                                                                      py::arg("config") = config, py::arg("name") = key);
      if (program.is_none()) continue;  // a kind this library does not know: the factory warned
      programMap(self)[key] = program;
      names.stored(program);
    }
    bind::callMethod(bind::callMethod(self, "variables"), "_setConfig", snapshot.attr("variables"));
  });
}

// Deep enough for a program of MAX_BEHAVIOR_DEPTH levels (two messages a level) inside the
// snapshot, with room for the cell and the steps' own messages.
long parseDepth() {
  return 2 * py::module_::import("halvorn.constants").attr("MAX_BEHAVIOR_DEPTH").cast<long>() + 64;
}

// Puts the entries of every map field of the JSON object of a message (as json.loads reads the
// text of MessageToJson) in the order of their keys, below `descriptor`, the message's.
void orderMapEntries(py::handle data, py::handle descriptor) {
  std::vector<std::pair<py::object, py::object>> pending{
      {py::reinterpret_borrow<py::object>(data), py::reinterpret_borrow<py::object>(descriptor)}};
  while (!pending.empty()) {
    auto [object, message] = std::move(pending.back());
    pending.pop_back();
    if (!PyDict_Check(object.ptr())) continue;
    py::dict fields = py::reinterpret_borrow<py::dict>(object);
    for (py::handle field : message.attr("fields")) {
      py::object key = field.attr("json_name");
      if (!fields.contains(key)) continue;
      py::object type = field.attr("message_type");
      if (type.is_none()) continue;
      py::object value = fields[key];
      if (bind::isTrue(type.attr("GetOptions")().attr("map_entry"))) {
        py::list keys = py::module_::import("builtins").attr("sorted")(value);
        py::dict ordered;
        for (py::handle entry : keys) ordered[entry] = value[entry];
        fields[key] = ordered;
        py::object value_type = type.attr("fields_by_name")["value"].attr("message_type");
        if (!value_type.is_none())
          for (py::handle entry : keys) pending.emplace_back(ordered[entry], value_type);
      } else if (PyList_Check(value.ptr())) {
        for (py::handle item : bind::snapshot(value))
          pending.emplace_back(py::reinterpret_borrow<py::object>(item), type);
      } else {
        pending.emplace_back(value, type);
      }
    }
  }
}

// The text of the project file: MessageToJson of the snapshot (its default options), its map
// entries in the order of their keys. The protobuf runtime hands out the entries of a map in an
// order seeded afresh for each map, so the same project made a different text at every save; in
// key order, the same project always makes the same file.
std::string fileText(py::handle snapshot) {
  const std::string text =
      py::module_::import("google.protobuf.json_format").attr("MessageToJson")(snapshot).cast<std::string>();
  py::module_ json = py::module_::import("json");
  py::object data = json.attr("loads")(text);
  orderMapEntries(data, snapshot.attr("DESCRIPTOR"));
  return json.attr("dumps")(data, py::arg("indent") = 2).cast<std::string>();  // as MessageToJson dumps
}

void save(py::object self, py::object given) {
  const py::object file = bind::fspath(given);
  bind::require(bind::hasExtension(file, "HV_PROJECT_FILE_EXT"));
  // The whole text first: a snapshot that fails leaves any file at that name as it was.
  const std::string text = fileText(bind::callMethod(self, "_getSnapshot"));
  py::module_ os = py::module_::import("os");
  py::object folder = os.attr("path").attr("split")(file)[py::int_(0)];
  if (bind::isTrue(folder)) os.attr("makedirs")(folder, py::arg("exist_ok") = true);
  bind::writeTextAtomically(py::str(file), text);
}

void load(py::object self, py::object given) {
  const py::object file = bind::fspath(given);
  bind::require(bind::pathExists(file));
  bind::require(bind::hasExtension(file, "HV_PROJECT_FILE_EXT"));
  const std::string path = py::str(file);
  py::object snapshot = bind::messageClass("project_pb2", "ProjectSnapshot")();
  bind::parseMessageFile(path, bind::readText(path), snapshot, parseDepth());
  bind::callMethod(self, "_setSnapshot", snapshot);
}

}  // namespace

void bindModule(py::module_& m) {
  py::module_::import("halvorn.workspace");
  py::module_::import("halvorn.behavior");
  py::module_::import("halvorn.variable");
  py::module_::import("halvorn.system");
  py::module_::import("halvorn._version");
  py::module_::import("halvorn.constants");
  py::module_::import("draxen.api.project_pb2");
  m.doc() = "The project: a cell, its variables and its programs.";

  bind::ModelClass<Project> cls(
      m, "Project",
      "What a user builds and runs: one workspace, one Variables container, the programs (top-level behaviours, "
      "by name) and a System. Every behaviour and variable is constructed with its project.");
  cls.init([](py::object self) { bind::callMethod(self, "_reset"); }, "A new project, as _reset leaves it.")
      .def("_reset", &reset,
           "Start afresh: a new empty Workspace, a new Variables of this project, no programs, a new System. The "
           "old objects are dropped, not deleted.")
      .getter<shown::Workspace>("workspace", "_workspace", "The workspace itself.")
      .getter<shown::Variables>("variables", "_variables", "The variables container itself.")
      .getter<shown::Dict<shown::Str, shown::Behavior>>(
          "programs", "_behaviors", "The program map itself, name to behaviour: changing it changes the project.")
      .def("behaviors", shown::as<shown::Dict<shown::Str, shown::Behavior>(py::object)>(&behaviors),
           "A new dict, name to behaviour, over every behaviour of every program's tree, programs in map order (of "
           "two behaviours with one name the later program's is kept).")
      .getter<shown::System>("system", "_system", "The System object.")
      .def(
          "addProgram",
          [](py::object self, shown::Behavior behavior) {
            py::object name = bind::callMethod(behavior, "name");
            programMap(self)[name] = behavior;
            behavior::noteTreeEdit();
          },
          py::arg("behavior"), "Keep behavior as a program under its name, replacing any program of that name.")
      .def("removeProgram", shown::as<void(py::object, shown::Behavior)>(&removeProgram), py::arg("behavior"),
           "Drop behavior from the programs. KeyError(name) unless it is the very program kept under its name.")
      .def(
          "validate", [](py::object) { return true; }, "True.")
      .def("_getSnapshot", shown::as<shown::project_pb2::ProjectSnapshot(py::object)>(&snapshotOf),
           "A new project_pb2.ProjectSnapshot: the package version, the workspace's snapshot, each program's "
           "behaviour message under its key, and the variables' configuration.")
      .def("_setSnapshot", shown::as<void(py::object, shown::project_pb2::ProjectSnapshot)>(&applySnapshot),
           py::arg("snapshot"),
           "Rebuild the project from snapshot: a new workspace, the programs (named by their keys; a kind this "
           "library does not know is left out with a warning), then the variables. On any error the project keeps "
           "what it held.")
      .def("save", shown::as<void(py::object, shown::Path)>(&save), py::arg("file"),
           "Write the snapshot as a project file (json_format.MessageToJson, the entries of each map in the "
           "order of their keys), making its folders. AssertionError for a name without the project file "
           "extension. The file is replaced whole or not at all.")
      .def("load", shown::as<void(py::object, shown::Path)>(&load), py::arg("file"),
           "Rebuild the project from a project file. AssertionError for a missing file or a name without the "
           "extension, json_format.ParseError for text that is not a project snapshot; on any error the project "
           "keeps what it held.")
      .def("__str__", &text,
           "\"Workspace\\n\" and the workspace's text, \"Variables\\n\" and the variables' text, \"Behaviors\\n\" "
           "and each program's text one level deep.");
  behavior::registerProject(cls.cls());
}

}  // namespace halvorn::project
