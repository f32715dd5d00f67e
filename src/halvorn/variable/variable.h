// A project's named variables (motion limits and target generators), the pose generators that
// task-region targets draw tool poses with, and the container that registers, lists, saves and
// rebuilds them. A project is used only through its variables() and workspace().
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "common/construct_guard.h"
#include "common/export.h"
#include "property/property.h"

namespace halvorn::variable {

namespace py = pybind11;

// State in the instance __dict__: the name, the registry, `_project` and the kinds' properties.
struct Variable : property::WithProperties, property::WithConfig {
  // The constructor's body, for C++ kinds: call it first inside construct().
  static void init(py::handle self, py::handle project, py::handle name);

  // Runs the steps of a variable's constructor (or factory). When one raises, the variable leaves
  // its project's variables again (only if the entry under its name is this variable) before the
  // error passes on, so its name stays free. Python subclasses get the same for their __init__.
  template <class Steps>
  static void construct(py::handle self, Steps&& steps) {
    bind::constructOrWithdraw(self, &withdraw, std::forward<Steps>(steps));
  }
  static void withdraw(py::handle self);
};

// The owner of every variable: built with `project`, withdrawn from its variables when a later
// step fails.
inline constexpr bind::Owner kProjectOwner{"project", &Variable::withdraw};

struct MotionLimits : Variable {};
struct PoseGenerator : property::WithProperties, property::WithConfig {};
struct TargetGenerator : Variable {};
struct JointPositionTarget : TargetGenerator {};
struct TaskRegionTarget : TargetGenerator {};
struct MixtureTarget : TargetGenerator {};
// State in the instance __dict__: `_project` and the name table `_variables`.
struct Variables : property::WithConfig {};

// The module's classes, set as they are bound.
struct Classes {
  py::object variable, motion_limits, pose_generator, target_generator;
};
Classes& classes();

// A builtin class by name ("bool", "str").
py::object builtin(const char* name);

// An options callable over the objects of owner's project, for the settings of the objects a
// project is handed to (variables, pose generators, program steps): each call returns
// owner._project.<source>().<lister>() as it is at that moment ("workspace", "getTaskRegions"). A
// partial over the owner, so the collector sees the owner's cycle through it.
py::object projectOptions(py::handle owner, const char* source, const char* lister);

// generator._samplePose(workspace=workspace), in C++ for exactly a PoseGenerator (and the region
// and workspace of our own classes); anything else is asked itself.
py::object samplePose(py::handle generator, py::handle workspace);

// variables.getTargetGenerator(name=name) and variables.getMotionLimit(name=name), looked up in C++
// while the container's class and instance keep the lookup; any other is asked through its method.
py::object targetGenerator(py::handle variables, py::handle name);
py::object motionLimit(py::handle variables, py::handle name);

void bindVariable(py::module_& m);
void bindMotionLimits(py::module_& m);
void bindPoseGenerator(py::module_& m);
void bindTargetGenerators(py::module_& m);
void bindVariables(py::module_& m);
HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::variable
