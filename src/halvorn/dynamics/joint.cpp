#include "dynamics/joint.h"

#include "common/numpy.h"
#include "conversions/conversions.h"
#include "draxen/api/dynamics.pb.h"
#include "dynamics/dynamics.h"

namespace halvorn::dynamics {
namespace {

py::object newPose() { return py::cast(pose::Pose()); }

py::object zeros(int n) { return bind::numpy().attr("zeros")(n); }

Eigen::Vector3d axisOf(py::handle config) {
  return Eigen::Map<const Eigen::Vector3d>(bind::data3(conversions::pbToVector3(config.attr("axis"))));
}

// The moved half of the relative pose, written through the pose's own setter (the position array
// of a rotary joint's pose, and the rotation array of a linear joint's, stay the same objects).
void moveRelativePose(const bind::HeldValue<pose::Pose>& rel, core::JointType type, const core::RigidTransform& moved) {
  const bool rotary = type == core::JointType::Rotary;
  const Eigen::Vector3d& half = rotary ? moved.rotation_vector : moved.position;
  py::array_t<double> value = bind::newArray(half);
  if (bind::isExactly<pose::Pose>(rel.object())) {
    if (rotary) rel->setOrientation(value);
    else rel->setPosition(value);
  } else {
    bind::callMethod(rel.object(), rotary ? "setOrientation" : "setPosition", value);
  }
}

}  // namespace

core::JointType Joint::jointType(py::handle config) {
  const int dof = config.attr("dof").cast<int>();
  if (dof == draxen::api::ROTARY_1DOF) return core::JointType::Rotary;
  if (dof == draxen::api::LINEAR_1DOF) return core::JointType::Linear;
  return core::JointType::Fixed;  // also any value outside the enumeration
}

core::RigidTransform Joint::transform() const {
  return base_pose_->transform().compose(rel_pose_->transform(), pose::smallAngleTol());
}

void Joint::setPositions(py::object self, py::object positions) {
  py::object array = bind::numpy().attr("array")(positions);
  py::object config = self.attr("_config");
  const core::JointType type = Joint::jointType(config);
  if (type != core::JointType::Fixed) {
    // Checked before anything is stored: a wrong count keeps the previous positions and pose.
    const double q = bind::readVector(array, 1)[0];
    const Joint& joint = self.cast<const Joint&>();
    const core::RigidTransform moved = core::moveJoint(type, axisOf(config), q, joint.relativePose()->transform());
    moveRelativePose(joint.relativePose(), type, moved);
  }
  self.attr("_positions") = array;
}

core::Transform Joint::frame() const {
  const double tol = pose::smallAngleTol();
  return core::toTransform(base_pose_->transform(), tol) * core::toTransform(rel_pose_->transform(), tol);
}

core::Transform Joint::frameOf(py::handle joint) {
  if (bind::isExactly<Joint>(joint)) return joint.cast<const Joint&>().frame();
  return core::toTransform(bind::callMethod(joint, "pose").cast<const pose::Pose&>().transform(), pose::smallAngleTol());
}

core::RigidTransform Joint::poseOf(py::handle joint) {
  if (bind::isExactly<Joint>(joint)) return joint.cast<const Joint&>().transform();
  return bind::callMethod(joint, "pose").cast<const pose::Pose&>().transform();
}

void Joint::setPositionsOf(py::handle joint, py::object positions) {
  if (bind::isExactly<Joint>(joint)) setPositions(py::reinterpret_borrow<py::object>(joint), std::move(positions));
  else bind::callMethod(joint, "setPositions", py::arg("positions") = std::move(positions));
}

core::Joint Joint::snapshot(py::handle self) {
  const Joint& joint = self.cast<const Joint&>();
  py::object config = self.attr("_config");
  core::Joint out;
  out.type = jointType(config);
  out.axis = axisOf(config);
  out.base = joint.base_pose_->transform();
  out.relative = joint.rel_pose_->transform();
  return out;
}

void bindJoint(py::module_& m) {
  py::class_<Joint, property::WithConfig> cls(
      m, "_Joint", py::dynamic_attr(),
      "A link's placement under its parent: the base pose composed with the relative pose that the position "
      "drives (a rotary joint turns about its axis, a linear joint slides along it, a fixed joint has no position).");
  cls.def(py::init<>());
  bind::defineInit(
      cls,
      [](py::object self) {
        Joint& joint = self.cast<Joint&>();
        self.attr("_config") = conversions::messageClass("dynamics_pb2", "Joint")(
            py::arg("dof") = static_cast<int>(draxen::api::FIXED_0DOF));
        joint.setBasePose(newPose());
        joint.setRelativePose(newPose());
        self.attr("_positions") = zeros(0);
      },
      "A fixed joint at the identity, with no positions.");

  cls.def(
      "_getConfig", [](py::object self) { return self.attr("_config"); },
      "The configuration message itself, as last given (never written by the joint).");
  cls.def(
      "_setConfig",
      [](py::object self, py::object config) {
        // Everything is built before anything is stored, so a message that cannot be read leaves
        // the joint as it was.
        py::object base = py::cast(conversions::pbToPose3(config.attr("pose")));
        py::object positions = zeros(core::jointDofs(Joint::jointType(config)));
        Joint& joint = self.cast<Joint&>();
        self.attr("_config") = config;
        joint.setBasePose(base);
        joint.setRelativePose(newPose());
        self.attr("_positions") = positions;
      },
      py::arg("config"),
      "Keep the dynamics_pb2.Joint itself; the base pose becomes its pose, the relative pose the identity and the "
      "positions zeros, one per degree of freedom.");
  cls.def(
      "setBasePose", [](Joint& joint, py::object pose) { joint.setBasePose(std::move(pose)); }, py::arg("pose"),
      "The base pose becomes this Pose object itself (not a copy).");
  cls.def(
      "setRelativePose", [](Joint& joint, py::object pose) { joint.setRelativePose(std::move(pose)); },
      py::arg("pose"), "The relative pose becomes this Pose object itself; positions then move it in place.");
  cls.def(
      "pose", [](const Joint& joint) { return pose::Pose::fromTransform(joint.transform()); },
      "A new Pose: the base pose composed with the relative pose, base first.");
  cls.def(
      "dofs", [](py::object self) { return core::jointDofs(Joint::jointType(self.attr("_config"))); },
      "The number of positions of the joint's kind: 1 for rotary and linear, else 0.");
  cls.def(
      "getPositions", [](py::object self) { return self.attr("_positions"); }, "The stored positions array itself.");
  cls.def(
      "setPositions", &Joint::setPositions,
      py::arg("positions"),
      "Store a new array of the positions; a rotary joint's relative rotation vector becomes q * axis, a linear "
      "joint's relative position q * axis (exactly one value, else AssertionError). A fixed joint stores any array.");
  cls.def_property(
      "_base_pose", [](const Joint& joint) { return joint.basePose().object(); },
      [](Joint& joint, py::object pose) { joint.setBasePose(std::move(pose)); }, "The base Pose object.");
  cls.def_property(
      "_rel_pose", [](const Joint& joint) { return joint.relativePose().object(); },
      [](Joint& joint, py::object pose) { joint.setRelativePose(std::move(pose)); }, "The relative Pose object.");
}

}  // namespace halvorn::dynamics
