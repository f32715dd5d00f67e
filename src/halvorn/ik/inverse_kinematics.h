// The solver that turns a target pose of a robot's tool frame into joint positions.
#pragma once

#include <pybind11/pybind11.h>

#include <Eigen/Core>

#include <optional>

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

// For a caller that writes the answer to the solver's robot at once (the teleoperator):
// solver.solve(target) from the robot's positions, with the same answer, checks, errors and log
// lines, but without the robot's writes that would leave it as it stands, when the core runs the
// whole solve for objects of our own classes. On an error the robot is written back to its
// positions, as solve does. Null when solve would go through the Python objects, or when `robot`
// is not the solver's robot: the caller then calls solve.
HALVORN_EXPORT std::optional<Eigen::VectorXd> solveForWriter(py::handle solver, py::handle target,
                                                             py::handle robot);

// solver.solve(target=target, seed_positions=seed_positions), run in C++ without the Python call
// for a solver whose class and instance keep InverseKinematics.solve and a Pose target; any other
// is asked through its own method.
py::object solveTarget(py::handle solver, py::handle target, py::handle seed_positions);

HALVORN_EXPORT void bindModule(py::module_& m);

}  // namespace halvorn::ik
