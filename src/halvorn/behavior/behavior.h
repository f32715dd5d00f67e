// Programs as trees of behaviours: the node with its tree editing, text form and configuration
// wrapper, the action and its tick protocol, and the sequence, repeat and sleep routines.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "common/export.h"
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
