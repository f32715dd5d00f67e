#include "dynamics/joint.h"

#include <cstring>

#include "common/errors.h"
#include "common/numpy.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "conversions/conversions.h"
#include "draxen/api/dynamics.pb.h"
#include "dynamics/dynamics.h"

namespace halvorn::dynamics {
namespace {

py::object newPose() { return py::cast(pose::Pose()); }

py::object zeros(int n) { return bind::numpy().attr("zeros")(n); }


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

void Joint::moveTo(double q) {
  if (type_ == core::JointType::Fixed) return;
  const bool rotary = type_ == core::JointType::Rotary;
  // Only the moved half is replaced, through the pose's own setter: the other array of the
  // relative pose stays the same object. (The C++ setter makes no array: Python gets one when it
  // asks.)
  const Eigen::Vector3d moved = q * axis_;
  const py::object& pose = rel_pose_.object();
  if (bind::isExactly<pose::Pose>(pose) && Py_REFCNT(pose.ptr()) == 1) {
    // Held by this joint alone: the move changes nothing but this joint's position.
    if (rotary) rel_pose_->moveOrientationVector(moved);
    else rel_pose_->movePositionVector(moved);
  } else if (bind::isExactly<pose::Pose>(pose)) {
    // Held elsewhere too (another joint's relative pose, say): a write like any other.
    if (rotary) rel_pose_->setOrientationVector(moved);
    else rel_pose_->setPositionVector(moved);
  } else {
    bind::callMethod(pose, rotary ? "setOrientation" : "setPosition", bind::newArray(moved));
    pose::shapeChanged();  // whatever its own setter did
  }
  position_ = q;
  pose::jointMoved();
}

void Joint::setPositions(py::object self, py::object positions) {
  py::object array = bind::numpy().attr("array")(positions);
  Joint& joint = self.cast<Joint&>();
  // Checked before anything is stored: a wrong count keeps the previous positions and pose.
  if (joint.type_ != core::JointType::Fixed) joint.moveTo(bind::readVector(array, 1)[0]);
  self.attr("_positions") = array;
}

void Joint::setPositionExact(py::handle self, const double* q) {
  static const bind::Name positions_name("_positions");
  Joint& joint = bind::exactCppPart<Joint>(self);
  const py::ssize_t n = q ? 1 : 0;
  if (q) joint.moveTo(*q);
  PyObject* dict = bind::instanceDict(self);
  // While the dict is as stamped, its entry is the array last seen there (and the dict keeps it).
  py::handle stored = joint.positions_stamp_.unchanged(dict) ? py::handle(joint.positions_entry_)
                                                             : bind::dictItem(self, positions_name);
  if (!bind::overwriteUnshared(stored, q, n)) {
    bind::setDictItem(self, positions_name, bind::newArray(q, n));
    // Read back: freeing the old entry may have run Python code that wrote the dict again.
    dict = bind::instanceDict(self);
    stored = bind::dictItem(self, positions_name);
  }
  joint.positions_entry_ = stored.ptr();
  joint.positions_stamp_.stamp(dict);
}

const core::Transform& Joint::FrameMemo::of(const core::RigidTransform& now) {
  // Bit for bit: -0.0 is not 0.0 here, and a NaN never matches.
  const auto same = [](const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::memcmp(a.data(), b.data(), 3 * sizeof(double)) == 0 && a == b;
  };
  if (!made || !same(now.position, pose.position) || !same(now.rotation_vector, pose.rotation_vector)) {
    frame = core::toTransform(now, pose::smallAngleTol());
    pose = now;
    made = true;
  }
  return frame;
}

core::Transform Joint::frame() const {
  return base_frame_.of(base_pose_->transform()) * rel_frame_.of(rel_pose_->transform());
}

namespace {

// joint.pose() of a joint of another class, checked to be a Pose.
core::RigidTransform overriddenPose(py::handle joint) {
  py::object pose = bind::callMethod(joint, "pose");
  if (!py::isinstance<pose::Pose>(pose))
    bind::raiseTypeError("pose() must return a Pose, not " + std::string(py::str(py::type::of(pose).attr("__name__"))));
  return pose.cast<const pose::Pose&>().transform();
}

}  // namespace

core::Transform Joint::frameOf(py::handle joint) {
  if (bind::isExactly<Joint>(joint)) return bind::exactCppPart<Joint>(joint).frame();
  return core::toTransform(overriddenPose(joint), pose::smallAngleTol());
}

core::RigidTransform Joint::poseOf(py::handle joint) {
  if (bind::isExactly<Joint>(joint)) return bind::exactCppPart<Joint>(joint).transform();
  return overriddenPose(joint);
}

void Joint::setPositionsOf(py::handle joint, py::object positions) {
  if (bind::isExactly<Joint>(joint)) setPositions(py::reinterpret_borrow<py::object>(joint), std::move(positions));
  else bind::callMethod(joint, "setPositions", py::arg("positions") = std::move(positions));
}

core::Joint Joint::snapshot() const {
  core::Joint out;
  out.type = type_;
  out.axis = axis_;
  out.base = base_pose_->transform();
  out.relative = rel_pose_->transform();
  return out;
}

void bindJoint(py::module_& m) {
  using PoseArg = bind::HeldValue<pose::Pose>;
  bind::ModelClass<Joint, property::WithConfig> cls(
      m, "_Joint",
      "A link's placement under its parent: the base pose composed with the relative pose that the position "
      "drives (a rotary joint turns about its axis, a linear joint slides along it, a fixed joint has no position).");
  cls.init(
      [](py::object self) {
        Joint& joint = self.cast<Joint&>();
        self.attr("_config") =
            bind::messageClass("dynamics_pb2", "Joint")(py::arg("dof") = static_cast<int>(draxen::api::FIXED_0DOF));
        joint.setBasePose(newPose());
        joint.setRelativePose(newPose());
        self.attr("_positions") = zeros(0);
      },
      "A fixed joint at the identity, with no positions.");
  cls.visitHeld<&Joint::visitHeld>();

  cls.getter<shown::dynamics_pb2::Joint>(
      "_getConfig", "_config", "The configuration message itself, as last given (never written by the joint).");
  cls.def(
      "_setConfig",
      [](py::object self, shown::dynamics_pb2::Joint config) {
        // Everything is built before anything is stored, so a message that cannot be read leaves
        // the joint as it was.
        py::object base = py::cast(conversions::pbToPose3(config.attr("pose")));
        const core::JointType type = Joint::jointType(config);
        const Eigen::Vector3d axis = conversions::readVector3(config.attr("axis"));
        py::object positions = zeros(core::jointDofs(type));
        Joint& joint = self.cast<Joint&>();
        joint.configure(type, axis);
        self.attr("_config") = config;
        joint.setBasePose(base);
        joint.setRelativePose(newPose());
        self.attr("_positions") = positions;
      },
      py::arg("config"),
      "Keep the dynamics_pb2.Joint itself; the base pose becomes its pose, the relative pose the identity and the "
      "positions zeros, one per degree of freedom.");
  cls.def(
      "setBasePose", [](Joint& joint, PoseArg pose) { joint.setBasePose(pose.object()); }, py::arg("pose"),
      "The base pose becomes this Pose object itself (not a copy).");
  cls.def(
      "setRelativePose", [](Joint& joint, PoseArg pose) { joint.setRelativePose(pose.object()); }, py::arg("pose"),
      "The relative pose becomes this Pose object itself; positions then move it in place.");
  cls.def(
      "pose", [](const Joint& joint) { return pose::Pose::fromTransform(joint.transform()); },
      "A new Pose: the base pose composed with the relative pose, base first.");
  cls.def(
      "dofs", [](const Joint& joint) { return core::jointDofs(joint.type()); },
      "The number of positions of the joint's kind: 1 for rotary and linear, else 0.");
  cls.getter<shown::NdArray>("getPositions", "_positions", "The stored positions array itself.");
  cls.def(
      "setPositions", shown::as<void(py::object, shown::ArrayLike)>(&Joint::setPositions), py::arg("positions"),
      "Store a new array of the positions; a rotary joint's relative rotation vector becomes q * axis, a linear "
      "joint's relative position q * axis (exactly one value, else AssertionError). A fixed joint stores any array.");
  cls.defProperty(
      "_base_pose", [](const Joint& joint) -> shown::Pose { return joint.basePose().object(); },
      [](Joint& joint, PoseArg pose) { joint.setBasePose(pose.object()); }, "The base Pose object.");
  cls.defProperty(
      "_rel_pose", [](const Joint& joint) -> shown::Pose { return joint.relativePose().object(); },
      [](Joint& joint, PoseArg pose) { joint.setRelativePose(pose.object()); }, "The relative Pose object.");
}

}  // namespace halvorn::dynamics
