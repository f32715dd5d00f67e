#include "core/pose.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

namespace halvorn::core {

AngleAxis anglesToAngleAndAxis(const Vector3& rotation_vector, double small_angle_tol) {
  const double angle = rotation_vector.norm();
  if (angle > small_angle_tol) return {angle, rotation_vector / angle};
  return {angle, Vector3::UnitZ()};
}

Quaternion rotationQuaternion(const Vector3& rotation_vector, double small_angle_tol) {
  const AngleAxis aa = anglesToAngleAndAxis(rotation_vector, small_angle_tol);
  double s, c;
  ::sincos(0.5 * aa.angle, &s, &c);
  return Quaternion(c, s * aa.axis.x(), s * aa.axis.y(), s * aa.axis.z());
}

Matrix3 rotationMatrix(const Vector3& rotation_vector, double small_angle_tol) {
  const AngleAxis aa = anglesToAngleAndAxis(rotation_vector, small_angle_tol);
  // Everything through the half angle: one sincos, and 1 - cos keeps its precision for tiny angles.
  double sh, ch;
  ::sincos(0.5 * aa.angle, &sh, &ch);
  const double s = 2.0 * sh * ch;
  const double one_minus_c = 2.0 * sh * sh;
  const double c = 1.0 - one_minus_c;
  const double x = aa.axis.x(), y = aa.axis.y(), z = aa.axis.z();
  Matrix3 r;
  r << c + x * x * one_minus_c, x * y * one_minus_c - z * s, x * z * one_minus_c + y * s,
      y * x * one_minus_c + z * s, c + y * y * one_minus_c, y * z * one_minus_c - x * s,
      z * x * one_minus_c - y * s, z * y * one_minus_c + x * s, c + z * z * one_minus_c;
  return r;
}

Vector3 rotationVector(const Quaternion& q_in) {
  // q and -q are one rotation; w >= 0 picks the angle in [0, pi].
  const double sign = q_in.w() < 0.0 ? -1.0 : 1.0;
  const double w = sign * q_in.w();
  const Vector3 v = sign * q_in.vec();
  const double s = v.norm();
  if (s == 0.0) return Vector3::Zero();
  // atan2 stays exact at both ends, where acos(w) or asin(s) would lose digits.
  const double angle = 2.0 * std::atan2(s, w);
  return v * (angle / s);
}

Vector3 rotationVector(const Matrix3& rotation, double rotation_tol) {
  if (!rotation.allFinite()) throw std::invalid_argument("Rotation matrix has a non-finite entry");
  const double deviation = (rotation.transpose() * rotation - Matrix3::Identity()).cwiseAbs().maxCoeff();
  if (deviation > rotation_tol || rotation.determinant() <= 0.0)
    throw std::invalid_argument("Matrix is not a rotation");
  // Eigen converts with Shepperd's method, which picks the best-conditioned branch near a half turn.
  Quaternion q(rotation);
  q.normalize();
  return rotationVector(q);
}

Vector3 eulerToRotationVector(const Vector3& angles, const std::string& axes) {
  static const char* const kValidOrders[] = {"xyz", "xyx", "xzy", "xzx", "yzx", "yzy",
                                             "yxz", "yxy", "zxy", "zxz", "zyx", "zyz"};
  std::string order;
  for (char c : axes) order.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  bool valid = false;
  for (const char* o : kValidOrders) valid = valid || order == o;
  if (!valid) throw std::invalid_argument("Unknown axes order '" + axes + "'");
  Quaternion q = Quaternion::Identity();
  for (int i = 0; i < 3; ++i) {
    const Vector3 axis = order[i] == 'x' ? Vector3::UnitX() : order[i] == 'y' ? Vector3::UnitY() : Vector3::UnitZ();
    // Fixed axes: each later rotation multiplies from the left.
    q = Quaternion(Eigen::AngleAxisd(angles[i], axis)) * q;
  }
  return rotationVector(q);
}

RigidTransform RigidTransform::compose(const RigidTransform& other, double small_angle_tol) const {
  const Quaternion qa = rotationQuaternion(rotation_vector, small_angle_tol);
  const Quaternion qb = rotationQuaternion(other.rotation_vector, small_angle_tol);
  RigidTransform out;
  out.rotation_vector = rotationVector(qa * qb);
  out.position = qa * other.position + position;
  return out;
}

RigidTransform RigidTransform::difference(const RigidTransform& other, double small_angle_tol) const {
  const Quaternion qa = rotationQuaternion(rotation_vector, small_angle_tol);
  const Quaternion qb = rotationQuaternion(other.rotation_vector, small_angle_tol);
  RigidTransform out;
  out.position = position - other.position;
  out.rotation_vector = rotationVector(qa * qb.conjugate());
  return out;
}

RigidTransform RigidTransform::inverse(double small_angle_tol) const {
  const Quaternion qt = rotationQuaternion(rotation_vector, small_angle_tol).conjugate();
  RigidTransform out;
  out.rotation_vector = rotationVector(qt);
  out.position = -(qt * position);
  return out;
}

Transform toTransform(const RigidTransform& pose, double small_angle_tol) {
  Transform t = Transform::Identity();
  t.linear() = rotationMatrix(pose.rotation_vector, small_angle_tol);
  t.translation() = pose.position;
  return t;
}

RigidTransform fromTransform(const Transform& transform) {
  Quaternion q(transform.linear());
  q.normalize();
  return {transform.translation(), rotationVector(q)};
}

}  // namespace halvorn::core
