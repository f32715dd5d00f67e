#include "ik/inverse_kinematics.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "common/errors.h"
#include "common/logging.h"
#include "common/model_class.h"
#include "common/numpy.h"
#include "common/shown.h"
#include "common/tree.h"
#include "core/ik.h"
#include "pose/pose.h"
#include "property/property.h"
#include "robot/robot.h"

namespace halvorn::ik {
namespace {

constexpr double kDu = 0.001;
constexpr const char* kSingular =
    "Kinematics are singular, try moving the target pose or adjusting the robot joint positions";

std::string typeName(py::handle obj) { return py::str(py::type::of(obj).attr("__name__")); }
// repr() of a float, without making one.
std::string text(double value) {
  char* digits = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
  if (!digits) throw py::error_already_set();
  std::string out(digits);
  PyMem_Free(digits);
  return out;
}

// The settings as stored, read when a solve starts: they were kept unchecked, so a value that
// cannot serve is refused before anything moves.
core::SolverSettings readSettings(py::handle self) {
  // Straight from the instance dict where they live (through the attribute protocol otherwise).
  auto setting = [&](const char* attr) {
    py::handle stored = bind::dictItem(self, attr);
    return stored ? py::reinterpret_borrow<py::object>(stored) : self.attr(attr);
  };
  auto real = [&](const char* attr, bool infinite_allowed) {
    py::object value = setting(attr);
    const double x = PyFloat_Check(value.ptr()) ? PyFloat_AS_DOUBLE(value.ptr()) : PyFloat_AsDouble(value.ptr());
    if (x == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      bind::raiseTypeError(std::string("Solver setting '") + (attr + 1) + "' must be a number, not " + typeName(value));
    }
    if (std::isnan(x) || (!infinite_allowed && std::isinf(x)))
      bind::raiseValueError(std::string("Solver setting '") + (attr + 1) + "' must be " +
                            (infinite_allowed ? "a number" : "finite") + ", not " + text(x));
    return x;
  };
  core::SolverSettings s;
  py::object max_iter = setting("_max_iter");
  PyObject* index = PyNumber_Index(max_iter.ptr());
  if (!index) {
    PyErr_Clear();
    bind::raiseTypeError("Solver setting 'max_iter' must be an integer, not " + typeName(max_iter));
  }
  s.max_iter = PyLong_AsLong(index);
  Py_DECREF(index);
  if (s.max_iter == -1 && PyErr_Occurred()) throw py::error_already_set();
  s.gain = real("_gain", false);
  s.damping = real("_damping", false);
  // A bound may be infinite: every error within tolerance, every step singular, no clamp.
  s.tol = real("_tol", true);
  s.singular_tol = real("_singular_tol", true);
  s.error_clamp = real("_error_clamp", true);
  return s;
}

void requireFinite(const Eigen::Ref<const Eigen::VectorXd>& values, const char* what) {
  if (!values.allFinite()) bind::raiseValueError(std::string(what) + " must be finite");
}

// seed_positions: any flat sequence or array of numbers.
Eigen::VectorXd readSeed(py::handle seed) {
  if (PyList_Check(seed.ptr()) && PyList_GET_SIZE(seed.ptr()) == 0) return Eigen::VectorXd(0);
  if (std::optional<Eigen::VectorXd> values = bind::floatVector(seed)) return *std::move(values);
  const auto refuse = [&] {
    bind::raiseTypeError("seed_positions must be a sequence of numbers, not " + typeName(seed));
  };
  if (PyUnicode_Check(seed.ptr()) || PyBytes_Check(seed.ptr())) refuse();
  py::object array;
  try {
    array = bind::numpy().attr("asarray")(seed, py::arg("dtype") = bind::numpy().attr("float64"));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    refuse();
  }
  if (py::reinterpret_borrow<py::array>(array).ndim() != 1) refuse();
  return bind::readVectorX(array);
}

// One write of the robot's positions: in C++ for a robot of our own classes, whose setPositions
// nothing overrides, else through the object. The effector follows unless told otherwise.
void writePositions(py::handle robot, py::handle positions, bool sync_effector = true) {
  if (robot::Robot::isExactly(robot)) robot::Robot::setPositions(robot, positions, sync_effector);
  else if (sync_effector) bind::callMethod(robot, "setPositions", py::arg("positions") = positions);
  else bind::callMethod(robot, "setPositions", py::arg("positions") = positions, py::arg("sync_effector") = false);
}
void setPositions(py::handle robot, const Eigen::VectorXd& q, bool sync_effector = true) {
  writePositions(robot, bind::newArray(q), sync_effector);
}

// Whether writing positions to a robot of ours, whose tool path is compiled (every link and joint
// on it ours, the joint count the chain's), leaves nothing behind that the restore does not
// overwrite: no effector to move (nor to look up) and nothing grasped.
bool firstWriteUnseen(py::handle robot) {
  static const bind::Name grasped_name("_grasped_items"), effector_name("_effector_name"), data_name("_data");
  py::handle grasped = bind::dictItem(robot, grasped_name);
  if (!grasped || !PyDict_CheckExact(grasped.ptr()) || PyDict_GET_SIZE(grasped.ptr()) != 0) return false;
  py::handle setting = bind::dictItem(robot, effector_name);
  if (!setting || !bind::isExactly<property::Property>(setting)) return false;
  py::handle name = bind::dictItem(setting, data_name);
  return name && (name.is_none() || (PyUnicode_CheckExact(name.ptr()) && PyUnicode_GET_LENGTH(name.ptr()) == 0));
}

// Whatever ends a solve, the robot goes back to where it was: a solve finds positions for its
// caller and must not leave the cell moved, even when it fails. When the restore itself fails,
// its error carries the first one as its context, as an except block would have it.
template <class Body>
void restoringOnError(py::handle robot, py::handle start, Body&& body) {
  try {
    body();
  } catch (py::error_already_set& first) {
    try {
      writePositions(robot, start);
    } catch (py::error_already_set& second) {
      PyException_SetContext(second.value().ptr(), first.value().inc_ref().ptr());
      throw;
    }
    throw;
  } catch (...) {
    writePositions(robot, start);
    throw;
  }
}

// Whether self's class replaces the solver's own method `name`.
bool overrides(py::handle self, const char* name) {
  static PyTypeObject* const ours = reinterpret_cast<PyTypeObject*>(py::type::of<InverseKinematics>().ptr());
  if (Py_TYPE(self.ptr()) == ours) return false;
  py::handle own_class(reinterpret_cast<PyObject*>(ours));
  return !py::type::of(self).attr(name).is(own_class.attr(name));
}

core::Vector6 vectorOf(const core::RigidTransform& t) {
  core::Vector6 v;
  v << t.position, t.rotation_vector;
  return v;
}

core::RigidTransform poseNumbers(py::handle pose) { return pose::returnedPose(pose, "getToolPose").transform(); }

// The solve through the Python objects, for a robot, tool frame, target or solver whose class
// may change what a step computes: every iteration writes the robot's positions, reads the tool
// pose, takes the Jacobian from 2n writes and reads (restored as Robot._getJacobian restores) and
// calls the solver's own _clamp and _singular where a subclass replaced them. The robot holds
// `positions` already: the first iteration's write is the one the solve made.
core::SolveReport solveThroughObjects(py::handle self, py::handle robot, py::handle tool, py::handle target,
                                      Eigen::VectorXd& positions, const core::SolverSettings& s) {
  const double tol = pose::smallAngleTol();
  const bool own_target = bind::isExactly<pose::Pose>(target);
  const bool own_clamp = !overrides(self, "_clamp"), own_singular = !overrides(self, "_singular");
  const core::RigidTransform target_numbers = target.cast<const pose::Pose&>().transform();
  auto toolPose = [&] { return bind::callMethod(tool, "getToolPose"); };
  core::SolveReport report;
  const Eigen::Index n = positions.size();
  core::Jacobian jacobian(6, n);
  for (long i = 0; i < s.max_iter; ++i) {
    report.iteration = i;
    if (i > 0) setPositions(robot, positions);
    py::object current = toolPose();
    core::Vector6 e;
    if (own_target) {
      e = vectorOf(target_numbers.difference(poseNumbers(current), tol));
    } else {
      // The operator as Python applies it: a Pose subclass may define either side.
      auto difference = py::reinterpret_steal<py::object>(PyNumber_Subtract(target.ptr(), current.ptr()));
      if (!difference) throw py::error_already_set();
      e = bind::readVector(bind::callMethod(difference, "toVector"), 6);
    }
    if (own_clamp) e = core::clampError(e, s.error_clamp);
    else e = bind::readVector(bind::callMethod(self, "_clamp", bind::newArray(e)), 6);
    for (Eigen::Index k = 0; k < n; ++k) {
      Eigen::VectorXd moved = positions;
      moved[k] = positions[k] + kDu;
      setPositions(robot, moved, false);
      const core::RigidTransform plus = poseNumbers(toolPose());
      moved[k] = positions[k] - kDu;
      setPositions(robot, moved, false);
      const core::RigidTransform minus = poseNumbers(toolPose());
      jacobian.col(k) = vectorOf(plus.difference(minus, tol)) / 2.0 / kDu;
    }
    setPositions(robot, positions);
    if (!e.allFinite() || !jacobian.allFinite()) {
      report.status = core::SolveReport::Status::NonFinite;
      return report;
    }
    report.max_error = e.cwiseAbs().maxCoeff();
    Eigen::VectorXd update;
    bool moved;
    if (own_singular) {
      moved = core::dampedStep(jacobian, e, {s.gain, s.damping, s.singular_tol}, update);
    } else {
      const core::DampedSvd svd(jacobian, s.damping);
      moved = !svd.singular() &&
              !bind::isTrue(bind::callMethod(self, "_singular", bind::newArray(svd.dampedValues())));
      if (moved) update = svd.update(e, s.gain);
    }
    if (!moved) {
      report.status = core::SolveReport::Status::Singular;
      return report;
    }
    positions += update;
    if (report.max_error <= s.tol) break;
  }
  return report;
}

// The solver's solve and the robot's setPositions as bound, taken when the module loads (held for
// good): a caller that skips them checks first that an object still uses them.
struct OwnMethods {
  py::handle solve, set_positions;
};
OwnMethods& ownMethods() {
  static OwnMethods methods;
  return methods;
}

// What ends every solve: its errors, its debug line and its warning when it did not converge.
void finishSolve(const core::SolveReport& report, const core::SolverSettings& s) {
  if (report.status == core::SolveReport::Status::Singular) bind::raiseRuntimeError(kSingular);
  if (report.status == core::SolveReport::Status::NonFinite)
    bind::raiseValueError("The tool pose or its Jacobian is not finite");
  if (bind::debugCouldLog())
    bind::logDebug("Max iter " + std::to_string(report.iteration) + ", max error " + text(report.max_error));
  if (s.max_iter > 1 && !(report.max_error <= s.tol))
    bind::logWarning("Inverse kinematics did not converge in " + std::to_string(s.max_iter) +
                     " iterations, max error " + text(report.max_error) + " above tol " + text(s.tol));
}

py::object solve(py::object self, bind::Instance<pose::Pose> target, py::object seed_positions) {
  const core::SolverSettings s = readSettings(self);
  const core::RigidTransform target_numbers = target.cpp().transform();
  requireFinite(vectorOf(target_numbers), "The target pose");
  const Eigen::VectorXd seed = readSeed(seed_positions);
  requireFinite(seed, "seed_positions");
  py::object robot = self.attr("_robot"), tool = self.attr("_tool");
  const bool own_robot = robot::Robot::isExactly(robot);
  py::object start = own_robot ? robot::Robot::positions(robot) : bind::callMethod(robot, "getPositions");
  const py::ssize_t n = py::int_(own_robot ? robot::Robot::numDofs(robot) : bind::callMethod(robot, "getNumDofs"));
  Eigen::VectorXd positions;
  if (seed.size() == n) {
    positions = seed;
  } else {
    std::optional<Eigen::VectorXd> values = bind::floatVector(start);
    positions = values ? *std::move(values) : bind::readVectorX(start);
    requireFinite(positions, "The robot's positions");
  }
  if (s.max_iter < 1) return bind::newArray(positions);

  core::SolveReport report;
  restoringOnError(robot, start, [&] {
    core::ToolPath* path = nullptr;
    if (own_robot && bind::isExactly<pose::Pose>(target.object()) && !overrides(self, "_clamp") &&
        !overrides(self, "_singular")) {
      InverseKinematics* part = bind::builtCppPart<InverseKinematics>(self);
      if (part) path = part->path.compiled(bind::dictItem(robot, "_chain"), tool);
      if (path && path->dofs() != positions.size()) path = nullptr;
    }
    // The first write goes through the robot, and its errors are the solve's, unless the restore
    // overwrites all it could do.
    if (!path || !firstWriteUnseen(robot)) setPositions(robot, positions);
    if (path) {
      const core::Transform goal = core::toTransform(target_numbers, pose::smallAngleTol());
      report = core::solve(*path, goal, positions, s, kDu);
    } else {
      report = solveThroughObjects(self, robot, tool, target.object(), positions, s);
    }
    finishSolve(report, s);
  });
  writePositions(robot, start);
  return bind::newArray(positions);
}

// True when the smallest damped singular value is strictly below _singular_tol; none (a robot
// without joints) is never below it.
bool singular(py::object self, py::object values) {
  const Eigen::VectorXd s = bind::readVectorX(values);
  const double limit = py::float_(self.attr("_singular_tol"));
  if (s.size() == 0 || s.hasNaN()) return false;  // numpy's minimum of values holding NaN is NaN
  return s.minCoeff() < limit;
}

py::object clamp(py::object self, py::object error) {
  const Eigen::VectorXd e = bind::readVectorX(error);
  const double limit = py::float_(self.attr("_error_clamp"));
  const double length = e.norm();
  if (length <= limit) return error;
  return bind::newArray(Eigen::VectorXd(limit * e / length));
}

}  // namespace

std::optional<Eigen::VectorXd> solveForWriter(py::handle self, py::handle target, py::handle writer_robot) {
  static PyTypeObject* const ours = reinterpret_cast<PyTypeObject*>(py::type::of<InverseKinematics>().ptr());
  static const bind::Name robot_name("_robot"), tool_name("_tool");
  // Only where nothing of a Python class could see the difference: solve and the robot's
  // setPositions are still the ones bound here, nothing in front of them.
  if (Py_TYPE(self.ptr()) != ours || !bind::isExactly<pose::Pose>(target) ||
      !bind::usesMethod(self, "solve", ownMethods().solve))
    return std::nullopt;
  py::handle robot_item = bind::dictItem(self, robot_name), tool_item = bind::dictItem(self, tool_name);
  if (!robot_item || !tool_item || !robot_item.is(writer_robot) || !robot::Robot::isExactly(robot_item) ||
      !bind::usesMethod(robot_item, "setPositions", ownMethods().set_positions))
    return std::nullopt;
  py::object robot = py::reinterpret_borrow<py::object>(robot_item);
  py::object tool = py::reinterpret_borrow<py::object>(tool_item);
  // What solve checks, in its order, before anything moves.
  const core::SolverSettings s = readSettings(self);
  const core::RigidTransform target_numbers = target.cast<const pose::Pose&>().transform();
  requireFinite(vectorOf(target_numbers), "The target pose");
  py::object start = robot::Robot::positions(robot);
  const py::ssize_t n = py::int_(robot::Robot::numDofs(robot));
  std::optional<Eigen::VectorXd> values = bind::floatVector(start);
  Eigen::VectorXd positions = values ? *std::move(values) : bind::readVectorX(start);
  if (positions.size() != n) return std::nullopt;  // solve's own write reports what is wrong
  requireFinite(positions, "The robot's positions");
  if (s.max_iter < 1) return positions;
  // The robot holds these positions already: solve's first write would change nothing.
  std::optional<Eigen::VectorXd> answer;
  restoringOnError(robot, start, [&] {
    core::ToolPath* path = self.cast<InverseKinematics&>().path.compiled(bind::dictItem(robot, "_chain"), tool);
    if (!path || path->dofs() != positions.size()) return;
    const core::Transform goal = core::toTransform(target_numbers, pose::smallAngleTol());
    finishSolve(core::solve(*path, goal, positions, s, kDu), s);
    answer = std::move(positions);
  });
  return answer;
}

py::object solveTarget(py::handle solver, py::handle target, py::handle seed_positions) {
  if (bind::usesMethod(solver, "solve", ownMethods().solve) && py::isinstance(target, bind::boundClass<pose::Pose>()))
    return solve(py::reinterpret_borrow<py::object>(solver), py::cast<bind::Instance<pose::Pose>>(target),
                 py::reinterpret_borrow<py::object>(seed_positions));
  return bind::callMethod(solver, "solve", py::arg("target") = target, py::arg("seed_positions") = seed_positions);
}

void bindModule(py::module_& m) {
  py::module_::import("halvorn.robot");
  py::module_::import("halvorn.pose");
  m.doc() = "InverseKinematics: damped least squares from a target pose of a robot's tool frame to joint positions.";
  // Made once, like a default argument; solve never changes it.
  py::list no_seed;
  bind::ModelClass<InverseKinematics>(
      m, "InverseKinematics",
      "The solver bound to a robot and one of its tool frames: solve() turns a target pose of the tool frame into "
      "joint positions by damped least squares over the Jacobian of the pose error.")
      .init(
          [](py::object self, bind::Instance<robot::Robot> robot, shown::Str tool, shown::Int max_iter,
             shown::Float gain, shown::Float damping, shown::Float tol, shown::Float singular_tol,
             shown::Float error_clamp) {
            self.attr("_robot") = robot.object();
            self.attr("_tool") = bind::callMethod(robot.object(), "getToolFrame", py::arg("name") = tool);
            self.attr("_max_iter") = max_iter;
            self.attr("_gain") = gain;
            self.attr("_damping") = damping;
            self.attr("_tol") = tol;
            self.attr("_singular_tol") = singular_tol;
            self.attr("_error_clamp") = error_clamp;
          },
          py::arg("robot"), py::arg("tool"), py::arg("max_iter") = 250, py::arg("gain") = 0.2,
          py::arg("damping") = 0.1, py::arg("tol") = 0.001, py::arg("singular_tol") = 0.001,
          py::arg("error_clamp") = 0.25,
          "A solver for robot's tool frame named tool (the robot's KeyError when it has none). max_iter: most "
          "iterations of a solve; gain: factor of each joint update; damping: damping constant; tol: a solve stops "
          "once the largest absolute error component is at most this; singular_tol: a damped singular value below "
          "this is singular; error_clamp: the error vector is shortened to this length when it is longer. Stored as "
          "given; solve refuses values that cannot serve.")
      .def("solve",
           shown::as<shown::NdArray(py::object, bind::Instance<pose::Pose>,
                                    shown::Union<shown::Sequence<shown::Float>, shown::ArrayLike>)>(&solve),
           py::arg("target"), py::arg("seed_positions") = no_seed,
           "A new float64 array of joint positions that bring the tool frame to target (a Pose, world frame), "
           "starting from seed_positions when it holds one number per joint, else from the robot's positions. The "
           "robot is back at its positions afterwards, also when the solve raises: ValueError for a non-finite target "
           "or seed, RuntimeError when the kinematics are singular. Not reaching tol in max_iter iterations returns "
           "the last positions and logs a warning.")
      .def("_singular", shown::as<bool(py::object, shown::ArrayLike)>(&singular), py::arg("S"),
           "Whether the smallest of the damped singular values S is strictly below _singular_tol (never for none).")
      .def("_clamp", shown::as<py::object(py::object, shown::ArrayLike)>(&clamp), py::arg("error"),
           "error itself when its Euclidean length is at most _error_clamp, else a new array of that length in its "
           "direction.");
  ownMethods().solve = py::getattr(m.attr("InverseKinematics"), "solve").release();
  ownMethods().set_positions = py::getattr(py::module_::import("halvorn.robot").attr("Robot"), "setPositions").release();
}

}  // namespace halvorn::ik
