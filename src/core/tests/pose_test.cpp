#include "core/pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/isa.h"

namespace halvorn::core {
namespace {

constexpr double kTol = 1e-12;
constexpr double kPi = 3.14159265358979323846;

TEST(RotationVector, RoundTripsThroughMatrixAtTinyAnglesAndNearHalfTurn) {
  const Vector3 axis = Vector3(0.3, -0.5, 0.8).normalized();
  for (double angle : {1e-9, 1e-6, 0.5, kPi - 1e-6, kPi - 1e-9}) {
    const Vector3 v = angle * axis;
    const Vector3 back = rotationVector(rotationMatrix(v, kTol));
    EXPECT_LT((back - v).norm(), 1e-12 * angle) << "angle " << angle;
  }
}

TEST(RotationVector, RoundTripsThroughQuaternion) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int i = 0; i < 200; ++i) {
    Vector3 v(uniform(rng), uniform(rng), uniform(rng));
    v = v.normalized() * (kPi * std::abs(uniform(rng)));
    EXPECT_LT((rotationVector(rotationQuaternion(v, kTol)) - v).norm(), 1e-12);
    EXPECT_LT((rotationQuaternion(v, kTol).toRotationMatrix() - rotationMatrix(v, kTol)).norm(), 1e-12);
  }
}

TEST(RotationVector, SmallNormTurnsAboutZ) {
  const AngleAxis aa = anglesToAngleAndAxis(Vector3(kTol, 0, 0), kTol);
  EXPECT_EQ(aa.angle, kTol);
  EXPECT_EQ(aa.axis, Vector3::UnitZ());
  EXPECT_EQ(anglesToAngleAndAxis(Vector3::Zero(), kTol).axis, Vector3::UnitZ());
}

TEST(RotationVector, RejectsMatricesThatAreNoRotation) {
  EXPECT_THROW(rotationVector(Matrix3(2.0 * Matrix3::Identity())), std::invalid_argument);
  EXPECT_THROW(rotationVector(Matrix3(-Matrix3::Identity())), std::invalid_argument);
  Matrix3 nan = Matrix3::Identity();
  nan(0, 1) = std::nan("");
  EXPECT_THROW(rotationVector(nan), std::invalid_argument);
}

TEST(RigidTransform, ComposeDifferenceInverse) {
  RigidTransform a{Vector3(1, 0, 0), Vector3(0, 0, kPi / 2)};
  RigidTransform b{Vector3(0, 1, 0), Vector3::Zero()};
  const RigidTransform ab = a.compose(b, kTol);
  EXPECT_LT(ab.position.norm(), 1e-15);
  EXPECT_LT((ab.rotation_vector - Vector3(0, 0, kPi / 2)).norm(), 1e-15);
  const RigidTransform d = a.difference(b, kTol);
  EXPECT_LT((d.position - Vector3(1, -1, 0)).norm(), 1e-15);
  const RigidTransform inv = a.inverse(kTol);
  EXPECT_LT((inv.position - Vector3(0, 1, 0)).norm(), 1e-15);
  EXPECT_LT((inv.rotation_vector - Vector3(0, 0, -kPi / 2)).norm(), 1e-15);
  const RigidTransform identity = a.compose(inv, kTol);
  EXPECT_LT(identity.position.norm() + identity.rotation_vector.norm(), 1e-15);
}

TEST(RigidTransform, ComposeMatchesMatrixProduct) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uniform(-2.0, 2.0);
  for (int i = 0; i < 100; ++i) {
    RigidTransform a{Vector3(uniform(rng), uniform(rng), uniform(rng)), Vector3(uniform(rng), uniform(rng), uniform(rng))};
    RigidTransform b{Vector3(uniform(rng), uniform(rng), uniform(rng)), Vector3(uniform(rng), uniform(rng), uniform(rng))};
    const Matrix3 ra = rotationMatrix(a.rotation_vector, kTol), rb = rotationMatrix(b.rotation_vector, kTol);
    const RigidTransform c = a.compose(b, kTol);
    EXPECT_LT((rotationMatrix(c.rotation_vector, kTol) - ra * rb).norm(), 1e-12);
    EXPECT_LT((c.position - (ra * b.position + a.position)).norm(), 1e-12);
    EXPECT_LE(c.rotation_vector.norm(), kPi + 1e-15);
  }
}

// What the algebra computed with libm's sine, cosine and arc tangent, through Eigen's angle-axis
// conversions: the reference for the inlined forms.
Quaternion referenceQuaternion(const Vector3& v) {
  const double angle = v.norm();
  return Quaternion(Eigen::AngleAxisd(angle, angle > kTol ? Vector3(v / angle) : Vector3::UnitZ()));
}

Vector3 referenceRotationVector(const Quaternion& q) {
  const Eigen::AngleAxisd aa(q);
  return aa.angle() * aa.axis();
}

// Rotation vectors of a rotation by exactly or nearly a half turn may come out as v or -v; compare
// those as rotations.
void expectSameRotationVector(const Vector3& got, const Vector3& expected, double scale, const char* what) {
  if (expected.norm() > kPi - 1e-7) {
    EXPECT_LT((rotationMatrix(got, kTol) - rotationMatrix(expected, kTol)).norm(), 1e-12) << what;
    return;
  }
  EXPECT_LE((got - expected).norm(), 1e-12 * expected.norm() + 1e-15 * scale)
      << what << ": " << got.transpose() << " vs " << expected.transpose();
}

// Angles at zero, below, at and just above the small-angle tolerance, tiny, at either side of where
// the quaternion's polynomials stop, near and at a half turn, and beyond a turn.
const double kTableAngles[] = {0.0, 0.5 * kTol, kTol, 3 * kTol, 1e-9, 1e-6, 0.01, 0.3, 1.9999999, 2.0,
                               2.0000001, kPi / 2, 2.5, kPi - 1e-6, kPi - 1e-9, kPi, 3 * kPi, 10.0};

class AlgebraBuilds : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { useGenericCode(GetParam()); }
  void TearDown() override { useGenericCode(false); }
};

TEST_P(AlgebraBuilds, MatchesLibmFormsOverATableOfAngles) {
  const Vector3 u = Vector3(0.3, -0.5, 0.8).normalized(), w = Vector3(-0.6, 0.1, 0.4).normalized();
  for (double angle_a : kTableAngles) {
    const RigidTransform a{Vector3(0.1, -0.2, 0.3), angle_a * u};
    const Quaternion qa = referenceQuaternion(a.rotation_vector);
    EXPECT_LT((rotationQuaternion(a.rotation_vector, kTol).coeffs() - qa.coeffs()).norm(), 4e-16) << angle_a;
    const RigidTransform inv = a.inverse(kTol);
    expectSameRotationVector(inv.rotation_vector, referenceRotationVector(qa.conjugate()), angle_a, "inverse");
    for (double angle_b : kTableAngles) {
      for (const Vector3& axis_b : {u, w}) {
        const RigidTransform b{Vector3(-0.5, 0.25, 0.8), angle_b * axis_b};
        const Quaternion qb = referenceQuaternion(b.rotation_vector);
        const double scale = angle_a + angle_b;
        const RigidTransform c = a.compose(b, kTol);
        expectSameRotationVector(c.rotation_vector, referenceRotationVector(qa * qb), scale, "compose");
        const Vector3 position = qa * b.position + a.position;
        EXPECT_LE((c.position - position).norm(), 1e-12 * position.norm()) << angle_a << " " << angle_b;
        const RigidTransform d = a.difference(b, kTol);
        expectSameRotationVector(d.rotation_vector, referenceRotationVector(qa * qb.conjugate()), scale,
                                 "difference");
      }
    }
  }
}

TEST_P(AlgebraBuilds, QuaternionAgreesWithLibmToAFewUlpAcrossItsForms) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const double angle = i < 10000 ? 4.0 * i / 10000 : 2.0 + 1e-9 * (i - 15000);
    const Vector3 v = Vector3(uniform(rng), uniform(rng), uniform(rng)).normalized() * angle;
    EXPECT_LT((rotationQuaternion(v, kTol).coeffs() - referenceQuaternion(v).coeffs()).cwiseAbs().maxCoeff(),
              4.5e-16)
        << angle;
  }
}

// The algebra as its definition reads, through rotation matrices and libm: Ra Rb and Ra pb + pa,
// Ra Rb^T and pa - pb, Ra^T and -Ra^T pa, each rotation read back as a vector.
struct Straightforward {
  static Matrix3 rotation(const Vector3& v) {
    const double angle = v.norm();
    return Eigen::AngleAxisd(angle, angle > kTol ? Vector3(v / angle) : Vector3::UnitZ()).toRotationMatrix();
  }
  static Vector3 vectorOf(const Matrix3& r) {
    const Eigen::AngleAxisd aa(r);
    return aa.angle() * aa.axis();
  }
  static RigidTransform compose(const RigidTransform& a, const RigidTransform& b) {
    return {rotation(a.rotation_vector) * b.position + a.position,
            vectorOf(rotation(a.rotation_vector) * rotation(b.rotation_vector))};
  }
  static RigidTransform difference(const RigidTransform& a, const RigidTransform& b) {
    return {a.position - b.position, vectorOf(rotation(a.rotation_vector) * rotation(b.rotation_vector).transpose())};
  }
  static RigidTransform inverse(const RigidTransform& a) {
    const Matrix3 rt = rotation(a.rotation_vector).transpose();
    return {-(rt * a.position), vectorOf(rt)};
  }
};

// A rotation vector of the given angle about a random axis; near a half turn the two vectors
// of one rotation are both right, so those are compared as rotations.
void expectSameTransform(const RigidTransform& got, const RigidTransform& expected, const char* what) {
  EXPECT_LE((got.position - expected.position).norm(), 1e-12 * (1.0 + expected.position.norm())) << what;
  EXPECT_LE(got.rotation_vector.norm(), kPi + 1e-15) << what;
  if (expected.rotation_vector.norm() > kPi - 1e-6) {
    EXPECT_LE((rotationMatrix(got.rotation_vector, kTol) - Straightforward::rotation(expected.rotation_vector)).norm(),
              1e-12)
        << what;
    return;
  }
  EXPECT_LE((got.rotation_vector - expected.rotation_vector).norm(), 1e-12)
      << what << ": " << got.rotation_vector.transpose() << " vs " << expected.rotation_vector.transpose();
}

TEST_P(AlgebraBuilds, MatchesTheStraightforwardFormulasOnRandomPosesAlsoNearZeroAndAHalfTurn) {
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  // Angles of the operands, and so of the results: tiny (down to and below the tolerance), small,
  // anywhere, and within a hair of a half turn on either side (and so of the polynomials' edge).
  const auto angle = [&](int kind) {
    const double u = std::abs(uniform(rng));
    switch (kind) {
      case 0: return std::pow(10.0, -13.0 + 9.0 * u);
      case 1: return 0.05 * u;
      case 2: return 4.0 * u;
      case 3: return kPi - std::pow(10.0, -12.0 + 10.0 * u);
      case 4: return kPi + std::pow(10.0, -12.0 + 10.0 * u);
      case 5: return 2.0 + 1e-9 * uniform(rng);
      default: return 12.0 * u;
    }
  };
  const auto pose = [&](int kind) {
    const Vector3 axis = Vector3(uniform(rng), uniform(rng), uniform(rng)).normalized();
    return RigidTransform{3.0 * Vector3(uniform(rng), uniform(rng), uniform(rng)), angle(kind) * axis};
  };
  for (int i = 0; i < 20000; ++i) {
    const RigidTransform a = pose(i % 7), b = pose((i / 7) % 7);
    expectSameTransform(a.compose(b, kTol), Straightforward::compose(a, b), "compose");
    expectSameTransform(a.difference(b, kTol), Straightforward::difference(a, b), "difference");
    expectSameTransform(a.inverse(kTol), Straightforward::inverse(a), "inverse");
    // Products that come out near the identity or near a half turn: b close to a or to a turned
    // by pi.
    const Vector3 nudge = 1e-9 * Vector3(uniform(rng), uniform(rng), uniform(rng));
    const RigidTransform near_a{b.position, a.rotation_vector + nudge};
    expectSameTransform(a.difference(near_a, kTol), Straightforward::difference(a, near_a), "difference near zero");
    expectSameTransform(a.compose(near_a.inverse(kTol), kTol), Straightforward::compose(a, near_a.inverse(kTol)),
                        "compose near zero");
    const Vector3 axis = Vector3(uniform(rng), uniform(rng), uniform(rng)).normalized();
    const RigidTransform half{b.position, (kPi - 1e-10 * std::abs(uniform(rng))) * axis};
    const RigidTransform a_half = a.compose(half, kTol);
    expectSameTransform(a_half, Straightforward::compose(a, half), "compose near a half turn");
    expectSameTransform(a_half.difference(a, kTol), Straightforward::difference(a_half, a), "difference near a half turn");
  }
}

TEST_P(AlgebraBuilds, ProductsOfExactTurnsAndZerosComeOutExact) {
  const RigidTransform identity;
  const RigidTransform a{Vector3(1, 2, 3), Vector3(0.3, -0.2, 0.1)};
  const RigidTransform b = a.compose(identity, kTol);
  EXPECT_LE((b.rotation_vector - a.rotation_vector).norm(), 4e-16);
  // A zero vector part gives +0 entries, as the conversion through an arc tangent does.
  const RigidTransform zero = identity.compose(identity, kTol);
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(std::signbit(zero.rotation_vector[k])) << k;
  // A pose less itself is exactly zero, in every regime of the quaternions' parts.
  for (const Vector3& v : {Vector3(0.3, -0.2, 0.1), Vector3(0, 0, 0.5 * kTol), Vector3(1.1, 1.2, -0.9),
                           Vector3(2.5, -1.0, 0.3), Vector3(0, kPi, 0), Vector3(-7.0, 3.0, 2.0)}) {
    const RigidTransform p{Vector3(1, 2, 3), v};
    const RigidTransform undone = p.difference(p, kTol);
    EXPECT_EQ(undone.rotation_vector, Vector3::Zero()) << v.transpose();
    EXPECT_EQ(undone.position, Vector3::Zero());
  }
  // Quarter turns about z compose to a half turn of norm pi.
  const RigidTransform quarter{Vector3::Zero(), Vector3(0, 0, kPi / 2)};
  EXPECT_LE(std::abs(quarter.compose(quarter, kTol).rotation_vector.norm() - kPi), 1e-15);
}

INSTANTIATE_TEST_SUITE_P(RigidTransform, AlgebraBuilds, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "generic" : "best"); });

TEST(Transform, AgreesWithRotationVectorForm) {
  RigidTransform a{Vector3(0.1, -0.2, 0.3), Vector3(0.4, -0.7, 1.1)};
  RigidTransform b{Vector3(-0.5, 0.25, 0.8), Vector3(-1.3, 0.2, 2.6)};
  const RigidTransform c = fromTransform(toTransform(a, kTol) * toTransform(b, kTol));
  const RigidTransform expected = a.compose(b, kTol);
  EXPECT_LT((c.position - expected.position).norm(), 1e-14);
  EXPECT_LT((c.rotation_vector - expected.rotation_vector).norm(), 1e-14);
}

TEST(Euler, StaticAxesApplyInOrder) {
  // xyz about fixed axes: R = Rz(c) Ry(b) Rx(a)
  const Vector3 angles(0.1, -0.4, 0.7);
  const Matrix3 expected = (Eigen::AngleAxisd(0.7, Vector3::UnitZ()) * Eigen::AngleAxisd(-0.4, Vector3::UnitY()) *
                            Eigen::AngleAxisd(0.1, Vector3::UnitX())).toRotationMatrix();
  EXPECT_LT((rotationMatrix(eulerToRotationVector(angles, "xyz"), kTol) - expected).norm(), 1e-12);
  EXPECT_LT((eulerToRotationVector(Vector3(kPi / 2, 0, 0), "ZYX") - Vector3(0, 0, kPi / 2)).norm(), 1e-15);
  EXPECT_THROW(eulerToRotationVector(angles, "xxy"), std::invalid_argument);
}

}  // namespace
}  // namespace halvorn::core
