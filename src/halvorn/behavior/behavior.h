// Programs as trees of behaviours: the node with its tree editing, text form and configuration
// wrapper, the action and its tick protocol, and the sequence, repeat and sleep routines.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/export.h"
#include "common/pyobject.h"
#include "property/property.h"

namespace halvorn::behavior {

namespace py = pybind11;

// State in the instance __dict__: `_name`, `_property_registry`, `_project`, `_parent`,
// `_children`; an action adds `_status`, the routines their settings and run state.
struct Behavior : property::WithProperties, property::WithConfig {
  // The constructor's body, for C++ subclasses: the name check against the project's behaviours,
  // then the name, the project, no parent and an empty child list.
  static void init(py::handle self, py::handle project, py::handle name);
};

struct Action : Behavior {
  // Behavior::init, then a SUCCESS status: the first tick starts a run.
  static void init(py::handle self, py::handle project, py::handle name);
};

struct RepeatRoutine : Behavior {};
struct SequenceRoutine : Behavior {};
struct SleepRoutine : Action {};

// Program steps.
struct InitializePerception : Action {};
struct ShutdownPerception : Action {};
struct CalibrateCameraFromMarkers : Action {};
struct RecordImages : Action {};
struct PerspectiveCropImage : Action {};
struct TerminationCriteria : property::WithProperties, property::WithConfig {};
struct GotoTargetPositions : Action {};
struct ScrewAlongLastAxis : Action {};
struct GenerateTargetPoses : Action {};
struct InitializeController : Action {};
struct ShutdownController : Action {};
struct OpenGripper : Action {};
struct CloseGripper : Action {};
struct SetEffectorPositions : Action {};
struct AlignItemToTool : Action {};
struct AttachItemToTool : Action {};
struct DetachItemFromTool : Action {};
struct StartRecordingData : Action {};
struct StopRecordingData : Action {};

// This module's classes, and their functions that walks and ticks run in place for an object
// whose class keeps them (bound classes and their functions live as long as the interpreter).
struct Bound {
  py::handle behavior, repeat, sequence, action;
  py::handle str, unnest, remove, behaviors, add_child;
  py::handle name;  // WithProperties.name
  py::handle repeat_tick, sequence_tick, action_tick;
  py::handle repeat_get_config, repeat_set_config, sequence_get_config, sequence_set_config;
  py::handle interpolation, ranking, criteria;  // the motion settings' classes
};
Bound& bound();

std::string nameOf(py::handle behavior);

// Statuses are common_pb2.Status messages; the codes are common_pb2's.
py::object newStatus(py::handle code, py::handle message = py::handle());
py::handle runningCode();
py::handle successCode();
py::handle failureCode();
bool hasCode(py::handle status, py::handle code);

// obj.<name> through the attribute protocol, and its assignment, the name interned once.
py::object getAttr(py::handle obj, const bind::Name& name);
void setAttr(py::handle obj, const bind::Name& name, py::handle value);

// The C++ body of an _onUpdate that a class of this module binds: the status, with `running` set
// to whether its code is RUNNING. The action tick runs it in place, without the Python call, for
// an action whose class (and instance) keeps the function bound as cls._onUpdate.
using UpdateBody = py::object (*)(py::handle self, bool& running);
void registerUpdateBody(py::handle cls, UpdateBody body);

// Python arithmetic and comparison of any two objects (counts, times, settings).
py::object plus(py::handle a, py::handle b);
py::object minus(py::handle a, py::handle b);
bool compare(py::handle a, py::handle b, int op);  // op: Py_LT, Py_GE, ...

// The value of a setting, read by calling its property (self.<attribute>()).
py::object setting(py::handle self, const char* attribute);

py::object builtin(const char* name);
// The wall clock as time.time gives it, that attribute looked up at every call.
py::object wallClock();
// "Executing behavior '<name>'", the start line of a step that acts.
void logExecuting(py::handle self);

// Tree operations (behavior.cpp), as the bound methods do them.
void deleteBehavior(py::handle self);
// child.delete(), done in place when its class keeps Behavior.delete.
void deleteChild(py::handle child);
void addChild(py::handle self, py::handle child);
// The children a walk goes through: the list itself, or what an overriding _behaviors returns.
py::list childrenOf(py::handle node);

// Names (names.cpp). The project module registers its class, so that a project whose
// behaviors(), programs() and removeProgram are the library's own can be served in place.
struct ProjectFunctions {
  py::handle behaviors, programs, remove_program, workspace, variables;
};
ProjectFunctions& projectFunctions();
void registerProject(py::handle cls);
// project.workspace() and project.variables(), read from the attribute they return while the
// project keeps the library's getters.
py::object workspaceOf(py::handle project);
py::object variablesOf(py::handle project);
// The program map of a project that keeps the library's behaviors() (a dict), else null.
py::handle ownProgramMap(py::handle project);
// The constructor's check: the outside _checkNameError, given name and the project's names.
void checkName(py::handle project, py::handle name);
// Counts the edits of program trees made through this library (children added or deleted,
// programs added or removed), so that a kept index of names can tell that it is out of date.
std::uint64_t treeEdits();
void noteTreeEdit();

// While it lives, the names of the project's program trees are kept in an index that every name
// check reads, instead of walking every tree for each behaviour built: for a load (which calls
// stored() for each program it stores) or a routine's rebuild (`watched`, which calls attached()
// for each child it attaches). A build inside a load shares the load's index. Does nothing for a
// project of another class.
struct NameIndex;
class ProgramNames {
 public:
  explicit ProgramNames(py::handle project, py::handle watched = py::handle());
  ~ProgramNames();
  ProgramNames(const ProgramNames&) = delete;
  ProgramNames& operator=(const ProgramNames&) = delete;
  // program has just been stored in the program map: the names of its tree join the index.
  void stored(py::handle program);
  // The caller has just handed child (None: nothing) to routine's _addChild or setBehavior, when
  // treeEdits() was edits_before; the names of child's tree join the index when routine is the
  // watched routine and stands in a program tree.
  void attached(py::handle routine, py::handle child, std::uint64_t edits_before);

 private:
  NameIndex* index_ = nullptr;
  std::unique_ptr<NameIndex> own_;
};

// One tick (tick.cpp). `root` is ticked as the kind whose _tick was called on it; below it every
// routine and action whose class keeps this module's _tick is ticked in place, any other
// behaviour through its own _tick, so a deep tree needs no nested calls.
enum class TickKind { kSequence, kRepeat, kAction };
py::object tickTree(py::handle root, TickKind kind);

// Configuration (config.cpp). The kinds that the factory builds and Behavior._getConfig writes
// are the members of execution_pb2.Behavior, in their order; the module that binds a kind's class
// registers it under its member, and a kind not registered yet is skipped by both.
void registerKind(const char* member, py::handle cls);
py::object behaviorConfig(py::handle behavior);
py::object createFromConfig(py::handle project, py::handle config, py::handle name);
enum class RoutineKind { kSequence, kRepeat };
py::object routineConfig(py::handle routine, RoutineKind kind);
void applyRoutineConfig(py::handle routine, py::handle config, RoutineKind kind);

void bindNode(py::module_& m);
void bindRoutines(py::module_& m);  // RepeatRoutine, SequenceRoutine, Action, SleepRoutine

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::behavior
