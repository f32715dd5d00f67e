// A robot's configuration message and the factory that rebuilds robots from it, the preset arms
// and the custom robot made from any chain description.
#pragma once

#include <pybind11/pybind11.h>

#include "common/model_class.h"
#include "robot/robot.h"

namespace halvorn::robot {

namespace py = pybind11;

// The preset arms keep their network address in `_ip_address`; nothing connects to it.
struct FrankaPandaRobot : Robot {};
struct UR3eRobot : Robot {};
struct UR5eRobot : Robot {};
struct UR10eRobot : Robot {};
// State in the instance __dict__: the robot's, and `_dof_names`.
struct CustomRobot : Robot {};

// Robot._getConfig and Robot._CreateFromConfig on cls, then the preset arms and CustomRobot in m.
void bindConfig(py::module_& m, bind::ModelClass<Robot, node::Node>& cls);

}  // namespace halvorn::robot
