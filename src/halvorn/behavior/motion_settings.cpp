/*
 * Defines the Python class TerminationCriteria and the message enums InterpolationType and
 * RankingStrategy. One table of five settings drives the constructor, _getConfig and _setConfig,
 * so a setting is described once and its row position ties everything together. bindMotionSettings
 * runs at module set-up and leaves the three types in bound(), where _CreateFromConfig looks up
 * the class when it is called.
 */
#include <array>

#include "behavior/step.h"
#include "common/errors.h"
#include "common/message_enum.h"
#include "common/shown.h"

namespace halvorn::behavior {
namespace {

// The value is a template argument because a table row takes a plain function without parameters.
// Dividing by 10.0 keeps the fraction: tenths<5> gives 0.5 and tenths<2> gives 0.2.
template <long Tenths>
py::object tenths() {
  return py::float_(Tenths / 10.0);
}
// Separate from tenths because 0.005 is not a whole number of tenths.
py::object fiveMillimetres() { return py::float_(0.005); }

// The row order is a contract: the values array in initCriteria and the kCriteria[0] to
// kCriteria[4] arguments of the constructor rely on it. A row that is added or moved needs the
// same change in both places, and in the parameter lists.
const std::array<Setting, 5> kCriteria = {{
    {"timeout_window_s", "Timeout Window", SettingType::kReal, constant(tenths<5>), Stored::kReal, "s", kZero,
     "PROP_MAX_TIMEOUT_S"},
    {"time_to_completion_s", "Time to Completion", SettingType::kReal, constant(tenths<2>), Stored::kReal, "s", kZero,
     "PROP_MAX_COMPLETION_TIME_S"},
    {"joint_position_tol", "Joint Position Tol", SettingType::kReal, constant(tenths<1>), Stored::kReal, "rad | m", kZero,
     "PROP_MAX_JOINT_POS_TOL"},
    {"linear_tool_pose_tol", "Linear Tool Pose Tol", SettingType::kReal, constant(fiveMillimetres), Stored::kReal, "m", kZero,
     "PROP_MAX_LIN_TOOL_POS_TOL_M"},
    {"angular_tool_pose_tol", "Angular Tool Pose Tol", SettingType::kReal, constant(tenths<1>), Stored::kReal, "rad", kZero,
     "PROP_MAX_ANG_TOOL_POS_TOL_RAD"},
}};
const Settings kCriteriaTable{kCriteria.data(), kCriteria.size()};

// The checks run over all five values before any setting is registered, so a refused value leaves
// the object with its name but none of the criteria.
void initCriteria(py::object self, py::object name, py::object timeout_window_s, py::object time_to_completion_s,
                  py::object joint_position_tol, py::object linear_tool_pose_tol, py::object angular_tool_pose_tol) {
  property::WithProperties::init(self, name);
  // Borrowed handles are enough here, since the by-value parameters keep the objects alive until
  // the function returns.
  const std::array<py::handle, 5> values{
      {timeout_window_s, time_to_completion_s, joint_position_tol, linear_tool_pose_tol, angular_tool_pose_tol}};
  // A criterion of 0 or below could never be met. The values as received, before float().
  for (py::handle value : values) bind::require(compare(value, py::int_(0), Py_GT));
  // Values and rows are paired by index alone: values[3], the linear tolerance, goes with the
  // fourth row.
  registerSettings(self, kCriteriaTable, values.data());
}

void bindCriteria(py::module_& m) {
  bind::ModelClass<TerminationCriteria, property::WithProperties, property::WithConfig> cls(
      m, "TerminationCriteria",
      "When a motion counts as finished: time-outs and tolerances, each a setting read and written through its "
      "property. Belongs to the motion step that holds it; not a behaviour.");
  // pybind11 matches these arguments to the parameters by position, so name comes first and the
  // rows follow in table order.
  cls.init(
         shown::as<void(py::object, shown::Str, shown::Float, shown::Float, shown::Float, shown::Float, shown::Float)>(
             &initCriteria),
         py::arg("name") = "Termination Criteria", argumentOf(kCriteria[0]), argumentOf(kCriteria[1]),
         argumentOf(kCriteria[2]), argumentOf(kCriteria[3]), argumentOf(kCriteria[4]),
         "Criteria called name; each value is stored as float() of it, above its upper bound too. AssertionError "
         "for a value of 0 or below (the comparison's TypeError for one that does not compare with 0).")
      .def(
          "_getConfig",
          [](py::object self) -> shown::execution_pb2::TerminationCriteria {
            return settingsMessage(self, kCriteriaTable, bind::messageClass("execution_pb2", "TerminationCriteria"));
          },
          "A new execution_pb2.TerminationCriteria of the five values, each read through its property.")
      .def(
          "_setConfig",
          [](py::object self, shown::execution_pb2::TerminationCriteria config) {
            applySettings(self, kCriteriaTable, config);
          },
          py::arg("config"),
          "Write the five values of an execution_pb2.TerminationCriteria through their properties (0 is accepted "
          "here), all or none: the first value that is refused raises and every value stays as it was.")
      .defStatic(
          "_CreateFromConfig",
          [](shown::execution_pb2::TerminationCriteria config) -> shown::TerminationCriteria {
            // The class comes from bound() and the function is static, so calling it on a subclass
            // still creates a plain TerminationCriteria. Construction with defaults comes first
            // and the config second, which is why a timeout_window_s of 0 passes here although the
            // constructor refuses it.
            py::object criteria = py::reinterpret_borrow<py::object>(bound().criteria)();
            criteria.attr("_setConfig")(py::arg("config") = config);
            return criteria;
          },
          py::arg("config"),
          "New criteria with the default name and values, then config written through _setConfig; its error passes "
          "on.");
  bound().criteria = cls.cls();
}

}  // namespace

void bindMotionSettings(py::module_& m) {
  py::object interpolation = bind::defineMessageEnum<shown::InterpolationType>(
      m, "InterpolationType", {{"JOINT", 0}, {"TOOL", 1}}, {"trajectory_pb2", "InterpolationType"},
      "How a motion passes between its targets: in joint space or along the tool's path. Carried in messages as the "
      "trajectory_pb2.InterpolationType value of the same name.");
  // Must precede the release below, which leaves the local object empty.
  m.attr("InterpolationType") = interpolation;
  // release() gives up ownership without dropping the reference, so the handle in bound() stays
  // valid even if a script deletes the module attribute.
  bound().interpolation = interpolation.release();
  py::object ranking = bind::defineMessageEnum<shown::RankingStrategy>(
      m, "RankingStrategy",
      {{"RANDOM", 0}, {"MINIMUM_TIME", 1}, {"MINIMUM_TOOL_ORIENTATION_CHANGE", 2}, {"MINIMUM_TOOL_POSITION_CHANGE", 3}},
      {"execution_pb2", "RankingStrategy"},
      "How candidate motions are ranked. Carried in messages as the execution_pb2.RankingStrategy value of the same "
      "name.");
  m.attr("RankingStrategy") = ranking;
  bound().ranking = ranking.release();
  bindCriteria(m);
}

}  // namespace halvorn::behavior
