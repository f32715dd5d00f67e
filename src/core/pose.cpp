#include "core/pose.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

#include "core/isa.h"
#include "core/trig.h"

namespace halvorn::core {

namespace {

// Up to this squared angle (an angle of 2 rad) cos(angle / 2) and sin(angle / 2) / angle are
// even functions well fitted by polynomials in the squared angle: no square root, sine, cosine or
// division before the quaternion's parts are known.
constexpr double kEvenRange = 4.0;

// The bodies of rotationQuaternion and rotationVector(Quaternion), inlined into the algebra below
// so that the two quaternions of a product are worked out side by side.
inline __attribute__((always_inline)) Quaternion quaternionOf(const Vector3& rotation_vector, double small_angle_tol) {
  const double angle2 = rotation_vector.squaredNorm();
  const double angle = std::sqrt(angle2);  // for the tolerance, off the polynomials' path
  double w, k;  // cos(angle / 2), sin(angle / 2) / angle
  if (angle2 <= kEvenRange) {
    // Minimax on [0, 4] for the relative error (under 0.2 units in the last place before
    // rounding), in Estrin's order.
    const double t = angle2, t2 = t * t, t4 = t2 * t2;
    w = ((1.0 + t * -0.12499999999999994) + t2 * (2.6041666666663794e-03 + t * -2.1701388888338176e-05)) +
        t4 * ((9.688119987420649e-08 + t * -2.6911417466510957e-10) +
              t2 * (5.096082945075773e-13 + t * -6.883212854506878e-16));
    k = ((0.5 + t * -2.0833333333333332e-02) + t2 * (2.604166666666592e-04 + t * -1.5500992063344197e-06)) +
        t4 * ((5.382288896551714e-09 + t * -1.2232467185825487e-11) +
              t2 * (1.9601089495185133e-14 + t * -2.299467336634559e-17));
  } else {
    const double inverse = 1.0 / angle;  // divides while the sine is worked out
    double sin_half;
    sinCos(0.5 * angle, sin_half, w);
    k = sin_half * inverse;
  }
  // As anglesToAngleAndAxis: up to the tolerance the angle turns about +z.
  if (angle > small_angle_tol) {
    return Quaternion(w, k * rotation_vector.x(), k * rotation_vector.y(), k * rotation_vector.z());
  }
  return Quaternion(w, 0.0, 0.0, k * angle);
}

inline __attribute__((always_inline)) Vector3 rotationVectorOf(const Quaternion& q_in) {
  // q and -q are one rotation; w >= 0 picks the angle in [0, pi].
  const double sign = q_in.w() < 0.0 ? -1.0 : 1.0;
  const double w = sign * q_in.w();
  const Vector3 v = sign * q_in.vec();
  const double s = v.norm();
  if (s == 0.0) return Vector3::Zero();
  const double inverse = 1.0 / s;  // divides while the arc tangent is worked out
  // atan2 stays exact at both ends, where acos(w) or asin(s) would lose digits.
  const double angle = 2.0 * atan2Nonnegative(s, w);
  return v * (angle * inverse);
}

}  // namespace

AngleAxis anglesToAngleAndAxis(const Vector3& rotation_vector, double small_angle_tol) {
  const double angle = rotation_vector.norm();
  if (angle > small_angle_tol) return {angle, rotation_vector / angle};
  return {angle, Vector3::UnitZ()};
}

Quaternion rotationQuaternion(const Vector3& rotation_vector, double small_angle_tol) {
  return quaternionOf(rotation_vector, small_angle_tol);
}

Matrix3 rotationMatrix(const Vector3& rotation_vector, double small_angle_tol) {
  const AngleAxis aa = anglesToAngleAndAxis(rotation_vector, small_angle_tol);
  // Everything through the half angle: one sincos, and 1 - cos keeps its precision for tiny angles.
  double sh, ch;
  sinCos(0.5 * aa.angle, sh, ch);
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

Vector3 rotationVector(const Quaternion& q) { return rotationVectorOf(q); }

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

namespace {

// The algebra's bodies, each built twice below: AVX2 and FMA shorten the chains of dependent
// products in the sines, cosines and arc tangent.
inline __attribute__((always_inline)) RigidTransform composeBody(const RigidTransform& a, const RigidTransform& b,
                                                                 double small_angle_tol) {
  const Quaternion qa = quaternionOf(a.rotation_vector, small_angle_tol);
  const Quaternion qb = quaternionOf(b.rotation_vector, small_angle_tol);
  RigidTransform out;
  out.rotation_vector = rotationVectorOf(qa * qb);
  out.position = qa * b.position + a.position;
  return out;
}

inline __attribute__((always_inline)) RigidTransform differenceBody(const RigidTransform& a, const RigidTransform& b,
                                                                    double small_angle_tol) {
  const Quaternion qa = quaternionOf(a.rotation_vector, small_angle_tol);
  const Quaternion qb = quaternionOf(b.rotation_vector, small_angle_tol);
  RigidTransform out;
  out.position = a.position - b.position;
  out.rotation_vector = rotationVectorOf(qa * qb.conjugate());
  return out;
}

inline __attribute__((always_inline)) RigidTransform inverseBody(const RigidTransform& a, double small_angle_tol) {
  const Quaternion qt = quaternionOf(a.rotation_vector, small_angle_tol).conjugate();
  RigidTransform out;
  out.rotation_vector = rotationVectorOf(qt);
  out.position = -(qt * a.position);
  return out;
}

RigidTransform composeGeneric(const RigidTransform& a, const RigidTransform& b, double tol) {
  return composeBody(a, b, tol);
}
HALVORN_AVX2_BUILD RigidTransform composeAvx2(const RigidTransform& a, const RigidTransform& b, double tol) {
  return composeBody(a, b, tol);
}
RigidTransform differenceGeneric(const RigidTransform& a, const RigidTransform& b, double tol) {
  return differenceBody(a, b, tol);
}
HALVORN_AVX2_BUILD RigidTransform differenceAvx2(const RigidTransform& a, const RigidTransform& b, double tol) {
  return differenceBody(a, b, tol);
}
RigidTransform inverseGeneric(const RigidTransform& a, double tol) { return inverseBody(a, tol); }
HALVORN_AVX2_BUILD RigidTransform inverseAvx2(const RigidTransform& a, double tol) { return inverseBody(a, tol); }

}  // namespace

RigidTransform RigidTransform::compose(const RigidTransform& other, double small_angle_tol) const {
  return runsAvx2Code() ? composeAvx2(*this, other, small_angle_tol) : composeGeneric(*this, other, small_angle_tol);
}

RigidTransform RigidTransform::difference(const RigidTransform& other, double small_angle_tol) const {
  return runsAvx2Code() ? differenceAvx2(*this, other, small_angle_tol)
                        : differenceGeneric(*this, other, small_angle_tol);
}

RigidTransform RigidTransform::inverse(double small_angle_tol) const {
  return runsAvx2Code() ? inverseAvx2(*this, small_angle_tol) : inverseGeneric(*this, small_angle_tol);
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
