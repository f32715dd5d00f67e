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

// cos(angle / 2) and sin(angle / 2) / angle for squared angles t up to kEvenRange: minimax on
// [0, 4] for the relative error (under 0.2 units in the last place before rounding), in Estrin's
// order. Written for any type with + and *, so that one or two angles at once are one text.
template <typename T>
inline __attribute__((always_inline)) void halfAnglePolynomials(const T& t, T& w, T& k) {
  const T t2 = t * t, t4 = t2 * t2;
  w = ((1.0 + t * -0.12499999999999994) + t2 * (2.6041666666663794e-03 + t * -2.1701388888338176e-05)) +
      t4 * ((9.688119987420649e-08 + t * -2.6911417466510957e-10) +
            t2 * (5.096082945075773e-13 + t * -6.883212854506878e-16));
  k = ((0.5 + t * -2.0833333333333332e-02) + t2 * (2.604166666666592e-04 + t * -1.5500992063344197e-06)) +
      t4 * ((5.382288896551714e-09 + t * -1.2232467185825487e-11) +
            t2 * (1.9601089495185133e-14 + t * -2.299467336634559e-17));
}

// cos(angle / 2) and sin(angle / 2) / angle from the squared angle: the scalar part of the
// quaternion of a rotation vector, and the factor that takes the vector to its vector part.
inline __attribute__((always_inline)) void halfAngleParts(double angle2, double& w, double& k) {
  if (angle2 <= kEvenRange) {
    halfAnglePolynomials(angle2, w, k);
    return;
  }
  const double angle = std::sqrt(angle2);
  const double inverse = 1.0 / angle;  // divides while the sine is worked out
  double sin_half;
  sinCos(0.5 * angle, sin_half, w);
  k = sin_half * inverse;
}

// The rotation vector as its quaternion reads it (see anglesToAngleAndAxis): itself, or a turn by
// its norm about +z when the norm is at most the tolerance. The square root only decides the
// branch, off the path of the numbers.
inline __attribute__((always_inline)) Vector3 turnedVector(const Vector3& rotation_vector, double angle2,
                                                           double small_angle_tol) {
  const double angle = std::sqrt(angle2);
  if (angle > small_angle_tol) return rotation_vector;
  return Vector3(0.0, 0.0, angle);
}

// The bodies of rotationQuaternion and rotationVector(Quaternion).
inline __attribute__((always_inline)) Quaternion quaternionOf(const Vector3& rotation_vector, double small_angle_tol) {
  const double angle2 = rotation_vector.squaredNorm();
  double w, k;
  halfAngleParts(angle2, w, k);
  const Vector3 v = turnedVector(rotation_vector, angle2, small_angle_tol);
  return Quaternion(w, k * v.x(), k * v.y(), k * v.z());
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

// 2 acos(c) / sqrt(1 - c^2) for c in [0, 1]: what takes the vector part of a unit quaternion with
// scalar part c to its rotation vector. The function is smooth on the whole interval (its nearest
// singularity lies at c = -1) and well conditioned at both ends, so one polynomial gives it,
// without the norm, division and arc tangent of the general conversion: Chebyshev interpolation
// of degree 20, within 2.1 units in the last place, in Estrin's order.
inline __attribute__((always_inline)) double unitVectorScale(double c) {
  const double c2 = c * c, c4 = c2 * c2, c8 = c4 * c4, c16 = c8 * c8;
  const double p0 = (3.141592653589793 + c * -1.9999999999999043) + c2 * (1.5707963267808793 + c * -1.3333333325114185);
  const double p1 = (1.178097219412222 + c * -1.066666172326896) + c2 * (0.9817413122803124 + c * -0.9142269147542942);
  const double p2 = (0.8586286633641386 + c * -0.8106171154913103) + c2 * (0.7646932700998426 + c * -0.7116991773228738);
  const double p3 = (0.6384772440826509 + c * -0.5335808695503407) + c2 * (0.3985146822240148 + c * -0.25434808178605245);
  const double p4 = (0.13230483026044176 + c * -0.05312121923392018) +
                    c2 * (0.015299559526500247 + c * -0.002795167976901645);
  return ((p0 + c4 * p1) + c8 * (p2 + c4 * p3)) + c16 * (p4 + c4 * 0.00024228933311644054);
}

// The rotation vector of a quaternion (w, v) that is unit to rounding, as products of the
// quaternions of rotation vectors are: the scale then follows from w alone. The same as
// rotationVectorOf to rounding, with the same sign (w >= 0) and +0 for a zero vector part.
inline __attribute__((always_inline)) Vector3 unitRotationVectorOf(double w, const Vector3& v) {
  // The sign, and + 0.0 (a zero entry of either sign becomes +0), go into v while the polynomial
  // runs; the scale itself is positive. w = -0 keeps v as it is (w + 0.0 is +0), as
  // rotationVectorOf does: both vectors of a half turn are right, but the same one must come out.
  const double sign = std::copysign(1.0, w + 0.0);
  const Vector3 signed_v(sign * v.x() + 0.0, sign * v.y() + 0.0, sign * v.z() + 0.0);
  return signed_v * unitVectorScale(std::abs(w));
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
// products. They work on the parts of the quaternions rather than on whole quaternions: the
// quaternion of a rotation vector u is (w, k u), so the products of the vectors are formed while
// the polynomials for w and k run, and w and k enter last.
struct Halves {
  double w, k;  // cos(angle / 2), sin(angle / 2) / angle
  Vector3 u;    // the rotation vector as the quaternion reads it (turnedVector)
};

inline __attribute__((always_inline)) Halves halvesOf(const Vector3& rotation_vector, double small_angle_tol) {
  Halves h;
  const double angle2 = rotation_vector.squaredNorm();
  halfAngleParts(angle2, h.w, h.k);
  h.u = turnedVector(rotation_vector, angle2, small_angle_tol);
  return h;
}

// The common case of a product: both angles above the tolerance and at most 2 rad, so each
// rotation vector is its own u and both quaternions come from the polynomials, run side by side in
// the two lanes of one register. false (nothing written) otherwise.
inline __attribute__((always_inline)) bool polynomialHalves(const Vector3& a, const Vector3& b, double small_angle_tol,
                                                            Halves& ha, Halves& hb) {
  const Lanes2 x = {a.x(), b.x()}, y = {a.y(), b.y()}, z = {a.z(), b.z()};
  const Lanes2 t = x * x + y * y + z * z;
  const double tol2 = small_angle_tol * small_angle_tol;
  // Squared angles well inside (tol^2, 4]; the margin covers the rounding of tol^2, so the norm
  // that turnedVector compares exceeds the tolerance too.
  if (!(t[0] <= kEvenRange && t[1] <= kEvenRange && t[0] > 1.0000001 * tol2 && t[1] > 1.0000001 * tol2)) return false;
  Lanes2 w, k;
  halfAnglePolynomials(t, w, k);
  ha.w = w[0];
  hb.w = w[1];
  ha.k = k[0];
  hb.k = k[1];
  ha.u = a;
  hb.u = b;
  return true;
}

// The rotation vector of qa qb, or of qa conj(qb).
template <bool kConjugateB>
inline __attribute__((always_inline)) Vector3 productRotationVector(const Halves& a, const Halves& b) {
  const double kb = kConjugateB ? -b.k : b.k;
  const double kk = a.k * kb;
  // kb (ua . ub) first: w is on the longest path, and then waits one product less for the
  // polynomials.
  const double w = a.w * b.w - a.k * (kb * a.u.dot(b.u));
  const double fa = b.w * a.k, fb = a.w * kb;
  if (kConjugateB) {
    // The same sum, grouped so that a pose less itself comes out exactly zero also where products
    // fuse into multiply-adds (ua x ub is ua x (ub - ua); wb ka - wa kb is (wb - wa) ka +
    // wa (ka - kb)): callers difference equal poses and count on zero, as a solver's Jacobian of a
    // tool that no joint moves does.
    const Vector3 du = a.u - b.u;
    const Vector3 cross = a.u.cross(-du);
    const double fab = (b.w - a.w) * a.k + a.w * (a.k - b.k);
    return unitRotationVectorOf(w, Vector3(fab * b.u.x() + fa * du.x() + kk * cross.x(),
                                           fab * b.u.y() + fa * du.y() + kk * cross.y(),
                                           fab * b.u.z() + fa * du.z() + kk * cross.z()));
  }
  const Vector3 cross = a.u.cross(b.u);
  return unitRotationVectorOf(w, Vector3(fb * b.u.x() + fa * a.u.x() + kk * cross.x(),
                                         fb * b.u.y() + fa * a.u.y() + kk * cross.y(),
                                         fb * b.u.z() + fa * a.u.z() + kk * cross.z()));
}

// q p q* + plus for the unit quaternion q = (w, k u): p + 2 w k (u x p) + 2 k^2 u x (u x p) + plus.
inline __attribute__((always_inline)) Vector3 rotated(double w, double k, const Vector3& u, const Vector3& p,
                                                      const Vector3& plus) {
  const Vector3 once = u.cross(p);
  const Vector3 twice = u.cross(once);
  const double k2 = 2.0 * k;
  const double f1 = k2 * w, f2 = k2 * k;
  return Vector3((p.x() + plus.x()) + f1 * once.x() + f2 * twice.x(),
                 (p.y() + plus.y()) + f1 * once.y() + f2 * twice.y(),
                 (p.z() + plus.z()) + f1 * once.z() + f2 * twice.z());
}

enum class Product { Compose, Difference };

template <Product kOp>
inline __attribute__((always_inline)) RigidTransform productOf(const Halves& qa, const Halves& qb,
                                                               const RigidTransform& a, const RigidTransform& b) {
  RigidTransform out;
  if (kOp == Product::Compose) {
    out.rotation_vector = productRotationVector<false>(qa, qb);
    out.position = rotated(qa.w, qa.k, qa.u, b.position, a.position);
  } else {
    out.position = a.position - b.position;
    out.rotation_vector = productRotationVector<true>(qa, qb);
  }
  return out;
}

// Any two operands, each quaternion on its own.
template <Product kOp>
inline __attribute__((always_inline)) RigidTransform anyProduct(const RigidTransform& a, const RigidTransform& b,
                                                                double small_angle_tol) {
  const Halves qb = halvesOf(b.rotation_vector, small_angle_tol);
  // Equal rotation vectors get the very same parts (two separate evaluations need not round
  // alike), so that a pose less itself stays exactly zero.
  if (a.rotation_vector == b.rotation_vector) return productOf<kOp>(qb, qb, a, b);
  return productOf<kOp>(halvesOf(a.rotation_vector, small_angle_tol), qb, a, b);
}

// The common case inline, the rest in `other` (out of line, so that the common case keeps its
// numbers in registers).
using ProductFunction = RigidTransform (*)(const RigidTransform&, const RigidTransform&, double);

template <Product kOp>
inline __attribute__((always_inline)) RigidTransform productBody(const RigidTransform& a, const RigidTransform& b,
                                                                 double small_angle_tol, ProductFunction other) {
  Halves qa, qb;
  if (__builtin_expect(polynomialHalves(a.rotation_vector, b.rotation_vector, small_angle_tol, qa, qb), 1))
    return productOf<kOp>(qa, qb, a, b);
  return other(a, b, small_angle_tol);
}

inline __attribute__((always_inline)) RigidTransform inverseBody(const RigidTransform& a, double small_angle_tol) {
  const Halves q = halvesOf(a.rotation_vector, small_angle_tol);
  RigidTransform out;
  out.rotation_vector = unitRotationVectorOf(q.w, -q.k * q.u);  // of the conjugate (w, -k u)
  out.position = -rotated(q.w, -q.k, q.u, a.position, Vector3::Zero());
  return out;
}

#define HALVORN_PRODUCT_BUILDS(name, op, attributes)                                                           \
  __attribute__((noinline)) attributes RigidTransform name##Other(const RigidTransform& a, const RigidTransform& b, \
                                                                  double tol) {                                \
    return anyProduct<op>(a, b, tol);                                                                         \
  }                                                                                                           \
  attributes RigidTransform name(const RigidTransform& a, const RigidTransform& b, double tol) {              \
    return productBody<op>(a, b, tol, &name##Other);                                                          \
  }

HALVORN_PRODUCT_BUILDS(composeGeneric, Product::Compose, )
HALVORN_PRODUCT_BUILDS(composeAvx2, Product::Compose, HALVORN_AVX2_BUILD)
HALVORN_PRODUCT_BUILDS(differenceGeneric, Product::Difference, )
HALVORN_PRODUCT_BUILDS(differenceAvx2, Product::Difference, HALVORN_AVX2_BUILD)
#undef HALVORN_PRODUCT_BUILDS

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
