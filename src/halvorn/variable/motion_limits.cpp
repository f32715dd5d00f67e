/*
 * Holds a robot's velocity and acceleration limits as four bounded settings and converts them to
 * and from their protobuf message. The constructor, the reader and the writer all walk one table,
 * so a limit's property, message field, units and bounds stay tied together in one row. The values
 * live in properties on the Python object, and nothing is cached here. Reading calls each property
 * in turn, while writing converts the whole message before it touches the first property.
 */
#include <array>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/kinds.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/numpy.h"
#include "common/shown.h"
#include "conversions/conversions.h"
#include "property/settings.h"
#include "variable/variable.h"

namespace halvorn::variable {
namespace {

struct Limit {
  const char* display_name;
  const char* attribute;
  const char* field;  // of variable_pb2.MotionLimits, and the constructor's argument
  const char* units;
  const char* bound;  // the constants PROP_MIN_ and PROP_MAX_ followed by this
  bool spatial;       // a 6-vector (linear, angular), else one entry per joint
};

// Row order is a contract: init takes its values by the same index, with rows 0 and 1 checked as
// the joint pair and rows 2 and 3 as the tool pair. A moved row would store a value under the
// wrong property, so the indices in init and the argument order in bindMotionLimits have to move
// with it.
constexpr std::array<Limit, 4> kLimits = {{
    {"Joint Velocity", "_joint_velocity", "joint_velocity", "rad/s | m/s", "JOINT_VELOCITY_LIM", false},
    {"Joint Acceleration", "_joint_acceleration", "joint_acceleration", "rad/s\u00b2 | m/s\u00b2", "JOINT_ACCEL_LIM",
     false},
    {"Tool Velocity", "_tool_velocity", "tool_velocity", "m/s, rad/s", "TOOL_VELOCITY_LIM", true},
    {"Tool Acceleration", "_tool_acceleration", "tool_acceleration", "m/s\u00b2, rad/s\u00b2", "TOOL_ACCEL_LIM", true},
}};

void init(py::object self, py::object project, py::object name, const std::array<py::object, kLimits.size()>& values) {
  Variable::construct(self, [&] {
    Variable::init(self, project, name);
    // The joint limits are compared only with each other, as the number of joints is not known
    // here. The default empty lists pass (0 == 0), while 6 velocities with 7 accelerations do not.
    bind::require(py::len(values[0]) == py::len(values[1]));
    bind::require(py::len(values[2]) == 6);
    bind::require(py::len(values[3]) == 6);
    py::object ndarray = bind::numpy().attr("ndarray");
    for (size_t i = 0; i < kLimits.size(); ++i) {
      const Limit& limit = kLimits[i];
      // numpy's array() copies its input, so a later change to the caller's list or array does not
      // reach the setting, and the default lists can serve every constructor call.
      property::registerInternalSetting(self, limit.attribute, limit.display_name, ndarray,
                                        bind::numpy().attr("array")(values[i]), limit.units, property::constantBounds(limit.bound));
    }
  });
}

// The fields are gathered in a dict and passed as keyword arguments, so each name in the table's
// field column must be a field of the message.
py::object getConfig(py::object self) {
  py::dict fields;
  for (const Limit& limit : kLimits) {
    py::object value = self.attr(limit.attribute)();
    fields[limit.field] = limit.spatial ? conversions::spatial3ToPb(value) : conversions::vectorxToPb(value);
  }
  return bind::messageClass("variable_pb2", "MotionLimits")(**fields);
}

// Conversion and writing are separate passes: if the third field fails to convert, the first two
// are still only queued in writes and no property has changed.
void setConfig(py::object self, py::object config) {
  std::vector<property::Write> writes;
  for (const Limit& limit : kLimits) {
    py::object field = config.attr(limit.field);
    py::object value = limit.spatial ? py::object(conversions::pbToSpatial3(field)) : conversions::pbToVectorX(field);
    writes.push_back({self.attr(limit.attribute), value});
  }
  property::writeAllOrNone(writes);
}

}  // namespace

void bindMotionLimits(py::module_& m) {
  // Made once, like default arguments: every constructor makes new arrays of them.
  py::list no_joints;
  // Six zeros and not an empty list, because init demands exactly six entries of each tool limit,
  // defaults included.
  py::list no_tool_limit;
  for (int i = 0; i < 6; ++i) no_tool_limit.append(0);

  bind::ModelClass<MotionLimits, Variable> cls(
      m, "MotionLimits",
      "Velocity and acceleration limits of robot motion: per joint, and of the tool as 6-vectors (linear, then "
      "angular), each a bounded setting read and written through its property.");
  cls.init(
         [](py::object self, shown::Project project, shown::Str name, shown::ArrayLike joint_velocity,
            shown::ArrayLike joint_acceleration, shown::ArrayLike tool_velocity, shown::ArrayLike tool_acceleration) {
           // The braces must list the values in the row order of kLimits, since init pairs them by
           // index alone.
           init(self, project, name, {joint_velocity, joint_acceleration, tool_velocity, tool_acceleration});
         },
         py::arg("project"), py::arg("name"), py::arg("joint_velocity") = no_joints,
         py::arg("joint_acceleration") = no_joints, py::arg("tool_velocity") = no_tool_limit,
         py::arg("tool_acceleration") = no_tool_limit,
         "Limits called name, registered in project.variables(). The joint limits must have one length and the "
         "tool limits six entries each (AssertionError, also under python -O); each becomes a new numpy array, "
         "not checked against its bounds.")
      .def("_getConfig", shown::as<shown::variable_pb2::MotionLimits(py::object)>(&getConfig),
           "A new variable_pb2.MotionLimits of the four limits (AssertionError when a tool limit does not hold "
           "six entries).")
      .def("_setConfig", shown::as<void(py::object, shown::variable_pb2::MotionLimits)>(&setConfig), py::arg("config"),
           "Write the four limits of a variable_pb2.MotionLimits through their properties (type, then bounds). A "
           "limit that fails raises the property's error and all four stay as they were.");
  classes().motion_limits = cls.cls();
  bind::defineFactory<shown::variable_pb2::MotionLimits, shown::Project>(
      cls, kProjectOwner,
      "New limits called name, registered in project.variables(), with config applied. When config "
      "fails to apply, the error passes on and nothing stays registered.");
}

}  // namespace halvorn::variable
