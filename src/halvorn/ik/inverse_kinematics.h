// The solver that turns a target pose of a robot's tool frame into joint positions.
#pragma once

#include <pybind11/pybind11.h>

#include "common/export.h"
#include "tool/tool_path.h"

namespace halvorn::ik {

namespace py = pybind11;

// State in the instance __dict__: `_robot`, `_tool` (the tool frame object) and the settings
// `_max_iter`, `_gain`, `_damping`, `_tol`, `_singular_tol`, `_error_clamp`, as given. The C++
// part keeps the tool path, which a solve uses again while the links it reads are unchanged.
struct InverseKinematics {
  tool::ToolPath path;
};

// solver.solve(target=target, seed_positions=seed_positions), run in C++ without the Python call
// for a solver whose class and instance keep InverseKinematics.solve and a Pose target; any other
// is asked through its own method.
py::object solveTarget(py::handle solver, py::handle target, py::handle seed_positions);

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::ik
