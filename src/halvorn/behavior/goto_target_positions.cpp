// The step that moves a robot through its target generators: each target drawn once when the step
// reaches it (a joint target sampled, a task-region target solved by inverse kinematics), then
// driven to by linear interpolation in joint space on the wall clock, over the time the slowest
// joint needs at its velocity limit. The run state lives in the instance __dict__ under the names
// scripts see; the per-tick interpolation reads and writes it without Python calls per joint.
#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "behavior/step.h"
#include "common/errors.h"
#include "common/logging.h"
#include "common/numpy.h"
#include "common/pyobject.h"
#include "common/shown.h"
#include "ik/inverse_kinematics.h"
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

// The run state's and the settings' names, interned once.
struct StateNames {
  bind::Name tic{"_tic"}, duration{"_duration_s"}, init{"_init_position"}, target{"_target_position"},
      index{"_target_index"}, robot{"_ws_robot"}, ik{"_ik"}, limits{"_limits"}, project{"_project"},
      generators{"_target_generators"}, motion_limits{"_motion_limits"}, joint_velocity{"_joint_velocity"},
      joint_positions{"_joint_positions"}, pose_generator{"_pose_generator"},
      seed_joint_positions{"_seed_joint_positions"};
};
const StateNames& names() {
  static const StateNames* names = new StateNames();  // outlives finalisation
  return *names;
}

// An attribute straight from the instance dict where _onStart (or the constructor) put it, through
// the attribute protocol when it is not there.
py::object state(py::handle self, const bind::Name& name) {
  py::handle held = bind::dictItem(self, name);
  return held ? py::reinterpret_borrow<py::object>(held) : getAttr(self, name);
}

// The value of a setting, as calling its property gives it.
py::object settingOf(py::handle owner, const bind::Name& attribute) {
  py::object property = state(owner, attribute);
  if (bind::isExactly<property::Property>(property)) return property::readValue(property);
  PyObject* value = PyObject_CallNoArgs(property.ptr());
  if (!value) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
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

// The numbers of a flat array-like, read in place from a one-dimensional float64 array (what the
// step stores), else copied as numbers() reads them.
class Numbers {
 public:
  explicit Numbers(py::handle values) {
    if (py::isinstance<py::array>(values)) {
      const auto* proxy = py::detail::array_proxy(values.ptr());
      const auto* descr = py::detail::array_descriptor_proxy(proxy->descr);
      if (proxy->nd == 1 && descr->type_num == py::detail::npy_api::NPY_DOUBLE_ && descr->byteorder != '>' &&
          proxy->strides[0] % static_cast<Py_intptr_t>(sizeof(double)) == 0 &&
          reinterpret_cast<std::uintptr_t>(proxy->data) % alignof(double) == 0) {
        data_ = reinterpret_cast<const double*>(proxy->data);
        step_ = proxy->strides[0] / static_cast<Py_intptr_t>(sizeof(double));
        size_ = proxy->dimensions[0];
        valid_ = true;
        return;
      }
    }
    copy_ = numbers(values);
    if (!copy_) return;
    data_ = copy_->data();
    size_ = copy_->size();
    valid_ = true;
  }
  bool valid() const { return valid_; }
  Eigen::Index size() const { return size_; }
  double operator[](Eigen::Index i) const { return data_[i * step_]; }

 private:
  std::optional<Eigen::VectorXd> copy_;
  const double* data_ = nullptr;
  Py_intptr_t step_ = 1;
  Eigen::Index size_ = 0;
  bool valid_ = false;
};

std::string count(Eigen::Index n) { return std::to_string(n); }

// A drawn target must be one finite value per joint, or no time or position would follow from it.
Eigen::VectorXd checkedTarget(py::handle drawn, Eigen::Index dofs, py::handle name) {
  std::optional<Eigen::VectorXd> q = numbers(drawn);
  if (!q || q->size() != dofs)
    bind::raiseValueError("Target '" + std::string(py::str(name)) + "' must give one joint position per joint (" +
                          count(dofs) + "), not " + (q ? count(q->size()) : std::string(py::repr(drawn))));
  if (!q->allFinite())
    bind::raiseValueError("Target '" + std::string(py::str(name)) + "' gave joint positions that are not finite");
  return *std::move(q);
}

// The time the slowest joint needs from `from` to `to`: the velocity limits hold one value for
// every joint or one per joint, each finite and above 0.
double segmentDuration(py::handle self, const Eigen::VectorXd& from, const Eigen::VectorXd& to) {
  const StateNames& n = names();
  py::object limits = state(self, n.limits);
  std::optional<Eigen::VectorXd> v = numbers(settingOf(limits, n.joint_velocity));
  auto name = [&] { return std::string(py::str(settingOf(self, n.motion_limits))); };
  const Eigen::Index size = to.size();
  if (!v || (v->size() != 1 && v->size() != size))
    bind::raiseValueError("Motion limits '" + name() + "' must give one joint velocity or one per joint (" +
                          count(size) + "), not " + (v ? count(v->size()) : std::string("an array of another shape")));
  if (!v->allFinite() || (v->array() <= 0.0).any())
    bind::raiseValueError("Motion limits '" + name() + "' must give joint velocities that are finite and above 0");
  double longest = 0.0;
  for (Eigen::Index j = 0; j < size; ++j) {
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
  py::object robot = bind::callMethod(workspaceOf(project), "getRobot", setting(self, "_robot"));
  py::setattr(self, "_ws_robot", robot);
  py::object positions = bind::callMethod(robot, "getPositions");
  py::setattr(self, "_init_position", positions);
  py::setattr(self, "_target_position", bind::copyToFloatArray(positions));
  py::setattr(self, "_target_index", py::int_(-1));
  py::setattr(self, "_tic", wallClock());
  py::setattr(self, "_duration_s", py::float_(0.0));
  static py::handle solver = py::object(py::module_::import("halvorn.ik").attr("InverseKinematics")).release();
  py::setattr(self, "_ik", solver(py::arg("robot") = robot, py::arg("tool") = setting(self, "_tool")));
  py::setattr(self, "_limits", variable::motionLimit(variablesOf(project), setting(self, "_motion_limits")));
}

py::object item(py::handle sequence, py::handle index) {
  PyObject* value = PyObject_GetItem(sequence.ptr(), index.ptr());
  if (!value) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
}

// Draws the target at the new index and makes it the next segment; SUCCESS past the last one.
bool advance(py::handle self) {
  const StateNames& n = names();
  py::object index = plus(state(self, n.index), py::int_(1));
  setAttr(self, n.index, index);
  py::object generators = settingOf(self, n.generators);
  if (compare(index, py::int_(py::len(generators)), Py_GE)) return false;
  if (bind::debugCouldLog()) bind::logDebug("Advancing to next target '" + std::string(py::str(index)) + "'");
  py::object project = state(self, n.project);
  py::object name = item(generators, index);
  py::object target = variable::targetGenerator(variablesOf(project), name);
  static py::handle joint_target = variableClass("JointPositionTarget");
  static py::handle region_target = variableClass("TaskRegionTarget");
  py::handle kind = py::type::handle_of(target);
  py::object drawn;
  // The draws go through the generators' own methods (in C++ for our classes), in this order.
  if (kind.is(joint_target)) {
    drawn = probability::sample(settingOf(target, n.joint_positions));
  } else if (kind.is(region_target)) {
    py::object generator = settingOf(target, n.pose_generator);
    py::object pose = variable::samplePose(generator, workspaceOf(project));
    py::object seed = probability::sample(settingOf(target, n.seed_joint_positions));
    drawn = ik::solveTarget(state(self, n.ik), pose, seed);
  } else {
    bind::raiseRuntimeError("Unsupported target '" + std::string(py::str(kind)) + "'");
  }
  py::object previous = state(self, n.target);
  std::optional<Eigen::VectorXd> from = numbers(previous);
  if (!from) bind::raiseValueError("The segment's start positions are not a flat array");
  const Eigen::VectorXd to = checkedTarget(drawn, from->size(), name);
  const double duration = segmentDuration(self, *from, to);
  setAttr(self, n.init, bind::newArray(*from));
  setAttr(self, n.target, drawn);
  setAttr(self, n.duration, py::float_(duration));
  setAttr(self, n.tic, wallClock());
  return true;
}

bool isFirst(py::handle index) {
  if (PyLong_CheckExact(index.ptr())) {
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(index.ptr(), &overflow);
    if (!overflow && !(value == -1 && PyErr_Occurred())) return value == -1;
    PyErr_Clear();
  }
  return compare(index, py::int_(-1), Py_EQ);
}

py::object updateBody(py::handle self, bool& running) {
  const StateNames& n = names();
  const double elapsed = real(wallClock()) - real(state(self, n.tic));
  const double duration = real(state(self, n.duration));
  if (duration > 0) {
    const double alpha = std::min(elapsed / duration, 1.0);
    const Numbers from(state(self, n.init)), to(state(self, n.target));
    if (!from.valid() || !to.valid() || from.size() != to.size())
      bind::raiseValueError("The segment's start and target positions differ in length");
    // The positions are made in a buffer of the step's own, then handed over in one new array.
    constexpr Eigen::Index kInline = 32;
    double inline_values[kInline];
    std::vector<double> more;
    double* q = to.size() <= kInline ? inline_values : (more.resize(static_cast<size_t>(to.size())), more.data());
    for (Eigen::Index j = 0; j < to.size(); ++j) q[j] = alpha * to[j] + (1.0 - alpha) * from[j];
    writeRobot(state(self, n.robot), bind::newArray(q, to.size()));
  }
  running = true;
  if ((elapsed > duration || isFirst(state(self, n.index))) && !advance(self)) {
    running = false;
    return newStatus(successCode());
  }
  return newStatus(runningCode());
}

py::object update(py::object self) {
  bool running = false;
  return updateBody(self, running);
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
  registerUpdateBody(m.attr("GotoTargetPositions"), &updateBody);
}

}  // namespace halvorn::behavior
