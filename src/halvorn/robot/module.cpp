/*
 * Python's entry point to the robot bindings, delegating to bindModule.
 */
#include "robot/robot.h"

// `robot` must match the extension's file name.
PYBIND11_MODULE(robot, m) { halvorn::robot::bindModule(m); }
