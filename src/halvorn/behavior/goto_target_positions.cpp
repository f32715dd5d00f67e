// The step that moves a robot through its target generators: each target drawn once when the step
// reaches it (a joint target sampled, a task-region target solved by inverse kinematics), then
// driven to by linear interpolation in joint space on the wall clock, over the time the slowest
// joint needs at its velocity limit. The run state lives in the instance __dict__ under the names
// scripts see; the per-tick interpolation reads and writes it without Python calls per joint.
#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "behavior/step.h"
#include "common/errors.h"
#include "common/logging.h"
#include "common/numpy.h"
#include "common/pyobject.h"
#include "common/shown.h"
#include "probability/probability.h"
#include "property/property.h"
#include "robot/robot.h"
#include "variable/variable.h"

namespace halvorn::behavior {
namespace {

py::object interpolationJoint() { return py::reinterpret_borrow<py::object>(bound().interpolation).attr("JOINT"); }
py::object rankingMinimumTime() { return py::reinterpret_borrow<py::object>(bound().ranking).attr("MINIMUM_TIME"); }

constexpr std::array<Setting, 9> kGoto = {{
    nameSetting("robot", "Robot", kRobots),
    nameSetting("tool", "Tool", kToolFrames),
    {"disable_collision_checking", "Disable Collision Checking", SettingType::kFlag, constant(no)},
    {"interpolation", "Interpolation Type", SettingType::kInterpolation, constant(interpolationJoint, "InterpolationType.JOINT")},
    {"ranking", "Ranking Strategy", SettingType::kRanking, constant(rankingMinimumTime, "RankingStrategy.MINIMUM_TIME")},
    {"num_proposals", "Number of Proposals", SettingType::kWhole, constant(whole<250>), Stored::kAsGiven, "",
     "PROP_MIN_NUM_PROPOSALS", "PROP_MAX_NUM_PROPOSALS"},
    nameSetting("motion_limits", "Motion Limits", kMotionLimits),
    {"termination", "Termination Criteria", SettingType::kCriteria, freshEach(newCriteria, "TerminationCriteria()")},
    {"target_generators", "Target Generators", SettingType::kNames, freshEach(oneEmptyName, "['']"), Stored::kAsGiven, "",
     nullptr, nullptr, kTargetGenerators},
}};

// A run-state attribute, straight from the instance dict where _onStart put it.
py::object state(py::handle self, const bind::Name& name) {
  py::handle held = bind::dictItem(self, name);
  return held ? py::reinterpret_borrow<py::object>(held) : py::getattr(self, name.ptr());
}

// The run state's names, interned once.
struct StateNames {
  bind::Name tic{"_tic"}, duration{"_duration_s"}, init{"_init_position"}, target{"_target_position"},
      index{"_target_index"}, robot{"_ws_robot"}, ik{"_ik"}, limits{"_limits"};
};
const StateNames& names() {
  static const StateNames* names = new StateNames();  // outlives finalisation
  return *names;
}

// A new RUNNING status, made as newStatus makes it, without looking the class up per tick.
py::object runningStatus() {
  static py::handle status = bind::messageClass("common_pb2", "Status").release();
  static py::handle keywords = py::make_tuple("code").release();
  PyObject* arguments[] = {runningCode().ptr()};
  PyObject* made = PyObject_Vectorcall(status.ptr(), arguments, 0, keywords.ptr());
  if (!made) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

double real(py::handle value) {
  const double x = PyFloat_Check(value.ptr()) ? PyFloat_AS_DOUBLE(value.ptr()) : PyFloat_AsDouble(value.ptr());
  if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return x;
}

// The numbers of a flat array-like; nothing for one of another shape.
std::optional<Eigen::VectorXd> numbers(py::handle values) {
  if (std::optional<Eigen::VectorXd> fast = bind::floatVector(values)) return fast;
  try {
    return bind::readVectorX(values);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_AssertionError)) throw;
    return std::nullopt;
  }
}

std::string count(Eigen::Index n) { return std::to_string(n); }

// A drawn target must be one finite value per joint, or no time or position would follow from it.
Eigen::VectorXd checkedTarget(py::handle drawn, Eigen::Index dofs, const std::string& name) {
  std::optional<Eigen::VectorXd> q = numbers(drawn);
  if (!q || q->size() != dofs)
    bind::raiseValueError("Target '" + name + "' must give one joint position per joint (" + count(dofs) + "), not " +
                          (q ? count(q->size()) : std::string(py::repr(drawn))));
  if (!q->allFinite()) bind::raiseValueError("Target '" + name + "' gave joint positions that are not finite");
  return *std::move(q);
}

// The time the slowest joint needs from `from` to `to`: the velocity limits hold one value for
// every joint or one per joint, each finite and above 0.
double segmentDuration(py::handle self, const Eigen::VectorXd& from, const Eigen::VectorXd& to) {
  py::object limits = state(self, names().limits);
  const std::string name = py::str(setting(self, "_motion_limits"));
  std::optional<Eigen::VectorXd> v = numbers(limits.attr("_joint_velocity")());
  const Eigen::Index n = to.size();
  if (!v || (v->size() != 1 && v->size() != n))
    bind::raiseValueError("Motion limits '" + name + "' must give one joint velocity or one per joint (" + count(n) +
                          "), not " + (v ? count(v->size()) : std::string("an array of another shape")));
  if (!v->allFinite() || (v->array() <= 0.0).any())
    bind::raiseValueError("Motion limits '" + name + "' must give joint velocities that are finite and above 0");
  double longest = 0.0;
  for (Eigen::Index j = 0; j < n; ++j) {
    const double limit = v->size() == 1 ? (*v)[0] : (*v)[j];
    longest = std::max(longest, std::abs(to[j] - from[j]) / limit);
  }
  return longest;
}

void writeRobot(py::handle robot, py::handle positions) {
  if (robot::Robot::isExactly(robot)) robot::Robot::setPositions(robot, positions, true);
  else bind::callMethod(robot, "setPositions", py::arg("positions") = positions);
}

py::handle variableClass(const char* name) {
  return py::object(py::module_::import("halvorn.variable").attr(name)).release();
}

void start(py::object self) {
  logExecuting(self);
  py::object project = self.attr("_project");
  py::object robot = bind::callMethod(bind::callMethod(project, "workspace"), "getRobot", setting(self, "_robot"));
  py::setattr(self, "_ws_robot", robot);
  py::object positions = bind::callMethod(robot, "getPositions");
  py::setattr(self, "_init_position", positions);
  py::setattr(self, "_target_position", bind::copyToFloatArray(positions));
  py::setattr(self, "_target_index", py::int_(-1));
  py::setattr(self, "_tic", wallClock());
  py::setattr(self, "_duration_s", py::float_(0.0));
  static py::handle solver = py::object(py::module_::import("halvorn.ik").attr("InverseKinematics")).release();
  py::setattr(self, "_ik", solver(py::arg("robot") = robot, py::arg("tool") = setting(self, "_tool")));
  py::setattr(self, "_limits", bind::callMethod(bind::callMethod(project, "variables"), "getMotionLimit",
                                                py::arg("name") = setting(self, "_motion_limits")));
}

// Draws the target at the new index and makes it the next segment; SUCCESS past the last one.
bool advance(py::handle self) {
  py::object index = plus(state(self, names().index), py::int_(1));
  py::setattr(self, "_target_index", index);
  py::object generators = setting(self, "_target_generators");
  if (compare(index, py::int_(py::len(generators)), Py_GE)) return false;
  bind::logDebug("Advancing to next target '" + std::string(py::str(index)) + "'");
  py::object project = self.attr("_project");
  py::object name = generators[index];
  py::object target = bind::callMethod(bind::callMethod(project, "variables"), "getTargetGenerator",
                                       py::arg("name") = name);
  static py::handle joint_target = variableClass("JointPositionTarget");
  static py::handle region_target = variableClass("TaskRegionTarget");
  py::handle kind = py::type::handle_of(target);
  py::object drawn;
  // The draws go through the generators' own methods (in C++ for our classes), in this order.
  if (kind.is(joint_target)) {
    drawn = probability::sample(property::settingValue(target, "_joint_positions"));
  } else if (kind.is(region_target)) {
    py::object generator = property::settingValue(target, "_pose_generator");
    py::object pose = variable::samplePose(generator, bind::callMethod(project, "workspace"));
    py::object seed = probability::sample(property::settingValue(target, "_seed_joint_positions"));
    drawn = bind::callMethod(state(self, names().ik), "solve", py::arg("target") = pose,
                             py::arg("seed_positions") = seed);
  } else {
    bind::raiseRuntimeError("Unsupported target '" + std::string(py::str(kind)) + "'");
  }
  py::object previous = state(self, names().target);
  std::optional<Eigen::VectorXd> from = numbers(previous);
  if (!from) bind::raiseValueError("The segment's start positions are not a flat array");
  const Eigen::VectorXd to = checkedTarget(drawn, from->size(), py::str(name));
  const double duration = segmentDuration(self, *from, to);
  py::setattr(self, "_init_position", bind::newArray(*from));
  py::setattr(self, "_target_position", drawn);
  py::setattr(self, "_duration_s", py::float_(duration));
  py::setattr(self, "_tic", wallClock());
  return true;
}

py::object update(py::object self) {
  const StateNames& n = names();
  const double elapsed = real(wallClock()) - real(state(self, n.tic));
  const double duration = real(state(self, n.duration));
  if (duration > 0) {
    const double alpha = std::min(elapsed / duration, 1.0);
    std::optional<Eigen::VectorXd> from = numbers(state(self, n.init));
    std::optional<Eigen::VectorXd> to = numbers(state(self, n.target));
    if (!from || !to || from->size() != to->size())
      bind::raiseValueError("The segment's start and target positions differ in length");
    Eigen::VectorXd q(to->size());
    for (Eigen::Index j = 0; j < q.size(); ++j) q[j] = alpha * (*to)[j] + (1.0 - alpha) * (*from)[j];
    writeRobot(state(self, n.robot), bind::newArray(q));
  }
  const bool first = compare(state(self, n.index), py::int_(-1), Py_EQ);
  if ((elapsed > duration || first) && !advance(self)) return newStatus(successCode());
  return runningStatus();
}

}  // namespace

void bindGotoTargetPositions(py::module_& m) {
  defineStep<GotoTargetPositions, kGoto, shown::execution_pb2::GotoTargetPositions>(
      m, "GotoTargetPositions", "goto_target_positions",
      "Moves a robot through its \"Target Generators\" in order: each target is drawn when the step reaches it (a "
      "joint target sampled, a task-region target solved for the \"Tool\" frame) and approached linearly in joint "
      "space over the time its largest joint distance takes at the \"Motion Limits\" joint velocity. Collision "
      "checking, interpolation type, ranking, proposals and termination criteria are carried, not used.",
      "A step of project called name; every setting is stored as given, unchecked (new TerminationCriteria and a "
      "new [''] by default; objects passed in are held themselves).")
      .def("_onStart", &start,
           "Log the start, look up the robot (NameError), take its positions as the start, make the solver for the "
           "\"Tool\" frame (the robot's KeyError) and look up the motion limits (NameError). The robot stays.")
      .def("_onUpdate", shown::as<shown::common_pb2::Status(py::object)>(&update),
           "Place the robot where the wall clock puts it on the current segment and, once the segment's time is past "
           "(or on the first update), draw the next target: RUNNING, or SUCCESS standing on the last target. "
           "NameError for a target generator not in the variables, RuntimeError \"Unsupported target '<class>'\" "
           "for one of another kind, ValueError for a target without one finite value per joint and for joint "
           "velocities that are not finite and above 0, one value or one per joint.");
}

}  // namespace halvorn::behavior
