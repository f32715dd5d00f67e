#include "core/kinematics.h"

#include <stdexcept>

#include "core/trig.h"

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define HALVORN_FAST_MATH_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define HALVORN_FAST_MATH_CLONES
#endif

namespace halvorn::core {

KinematicTree::KinematicTree(const std::vector<Joint>& joints, const std::vector<int>& parents,
                             double small_angle_tol)
    : small_angle_tol_(small_angle_tol) {
  if (joints.size() != parents.size()) throw std::invalid_argument("One parent index per joint is required");
  links_.reserve(joints.size());
  for (size_t i = 0; i < joints.size(); ++i) {
    const Joint& joint = joints[i];
    const int parent = parents[i];
    if (parent < -1 || parent >= static_cast<int>(i))
      throw std::invalid_argument("Parents must come before their children");
    CompiledJoint c;
    c.type = joint.type;
    c.parent = parent;
    c.position_index = joint.dofs() > 0 ? dofs_++ : -1;
    const Matrix3 base_rotation = rotationMatrix(joint.base.rotation_vector, small_angle_tol);
    c.rotation = joint.type == JointType::Rotary
                     ? base_rotation
                     : Matrix3(base_rotation * rotationMatrix(joint.relative.rotation_vector, small_angle_tol));
    c.offset = joint.type == JointType::Linear ? joint.base.position
                                               : Vector3(base_rotation * joint.relative.position + joint.base.position);
    c.axis_norm = joint.axis.norm();
    c.unit_axis = c.axis_norm > 0.0 ? Vector3(joint.axis / c.axis_norm) : Vector3::UnitZ();
    c.axis_is_z = c.unit_axis == Vector3::UnitZ();
    c.base_axis = base_rotation * joint.axis;
    links_.push_back(c);
  }
}

void KinematicTree::setJoint(size_t link, const Joint& joint) {
  CompiledJoint& target = links_.at(link);
  if ((joint.dofs() > 0) != (target.position_index >= 0))
    throw std::invalid_argument("The new joint must take as many positions as the old one");
  // Compiled alone as the constructor compiles every joint, then put in the old one's place.
  const KinematicTree single({joint}, {-1}, small_angle_tol_);
  CompiledJoint compiled = single.links_.front();
  compiled.parent = target.parent;
  compiled.position_index = target.position_index;
  target = compiled;
}

__attribute__((always_inline)) inline KinematicTree::Turn KinematicTree::turnOf(const CompiledJoint& joint, const Eigen::Ref<const Eigen::VectorXd>& q) const {
  Turn turn{0.0, 1.0, true};
  if (joint.type != JointType::Rotary) return turn;
  const double angle = q[joint.position_index] * joint.axis_norm;
  // A rotation vector no longer than the tolerance turns by its length about +z, as Pose reads it.
  double theta = angle;
  turn.about_z = joint.axis_is_z;
  if (std::abs(angle) <= small_angle_tol_) {
    theta = std::abs(angle);
    turn.about_z = true;
  }
  sinCos(theta, turn.s, turn.c);
  return turn;
}

__attribute__((always_inline)) inline void KinematicTree::composeJoint(const CompiledJoint& joint, const Eigen::Ref<const Eigen::VectorXd>& q,
                                 const Turn& turn, Matrix3& r, Vector3& t) const {
  if (joint.type == JointType::Fixed) {
    t += r * joint.offset;
    r = r * joint.rotation;
    return;
  }
  if (joint.type == JointType::Linear) {
    t += r * (joint.offset + q[joint.position_index] * joint.base_axis);
    r = r * joint.rotation;
    return;
  }
  t += r * joint.offset;
  const Matrix3 m = r * joint.rotation;
  const double s = turn.s, c = turn.c;
  if (turn.about_z) {
    r.col(0) = c * m.col(0) + s * m.col(1);
    r.col(1) = c * m.col(1) - s * m.col(0);
    r.col(2) = m.col(2);
    return;
  }
  const Vector3& u = joint.unit_axis;
  const double k = 1.0 - c;
  Matrix3 motion;
  motion << c + u.x() * u.x() * k, u.x() * u.y() * k - u.z() * s, u.x() * u.z() * k + u.y() * s,
      u.y() * u.x() * k + u.z() * s, c + u.y() * u.y() * k, u.y() * u.z() * k - u.x() * s,
      u.z() * u.x() * k - u.y() * s, u.z() * u.y() * k + u.x() * s, c + u.z() * u.z() * k;
  r = m * motion;
}

HALVORN_FAST_MATH_CLONES
void KinematicTree::frames(const Eigen::Ref<const Eigen::VectorXd>& q, const Transform& root,
                           std::vector<Transform>& out) const {
  if (q.size() != dofs_) throw std::invalid_argument("Expected one position per moving joint");
  out.resize(links_.size());
  for (size_t i = 0; i < links_.size(); ++i) {
    const CompiledJoint& joint = links_[i];
    const Transform& above = joint.parent < 0 ? root : out[static_cast<size_t>(joint.parent)];
    Matrix3 r = above.linear();
    Vector3 t = above.translation();
    composeJoint(joint, q, turnOf(joint, q), r, t);
    out[i].linear() = r;
    out[i].translation() = t;
    out[i].makeAffine();
  }
}

// Built twice, for machines with AVX2 and FMA and for the rest; the loader picks one. The fused
// multiply-adds shorten the chain of dependent products down the tree.
HALVORN_FAST_MATH_CLONES
Transform KinematicTree::frame(size_t link, const Eigen::Ref<const Eigen::VectorXd>& q, const Transform& root) const {
  if (q.size() != dofs_) throw std::invalid_argument("Expected one position per moving joint");
  if (link >= links_.size()) throw std::out_of_range("No such link");
  // The path is gathered upwards each time: kept per link, the paths of a deep tree would take
  // memory quadratic in its depth.
  size_t depth = 0;
  for (int i = static_cast<int>(link); i >= 0; i = links_[static_cast<size_t>(i)].parent) ++depth;
  int shallow[64];
  std::vector<int> deep(depth > 64 ? depth : 0);
  int* path = depth > 64 ? deep.data() : shallow;
  size_t k = depth;
  for (int i = static_cast<int>(link); i >= 0; i = links_[static_cast<size_t>(i)].parent) path[--k] = i;
  Matrix3 r = root.linear();
  Vector3 t = root.translation();
  for (k = 0; k < depth; ++k) {
    const CompiledJoint& joint = links_[static_cast<size_t>(path[k])];
    composeJoint(joint, q, turnOf(joint, q), r, t);
  }
  Transform out = Transform::Identity();
  out.linear() = r;
  out.translation() = t;
  return out;
}

}  // namespace halvorn::core
