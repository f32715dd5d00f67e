// Rigid-transform algebra on rotation vectors (unit axis times angle).
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <string>

namespace halvorn::core {

using Vector3 = Eigen::Vector3d;
using Matrix3 = Eigen::Matrix3d;
using Quaternion = Eigen::Quaterniond;

struct AngleAxis {
  double angle;
  Vector3 axis;
};

// The angle is the norm of the rotation vector; the axis is (0, 0, 1) unless the norm exceeds
// small_angle_tol, in which case it is the vector's direction.
AngleAxis anglesToAngleAndAxis(const Vector3& rotation_vector, double small_angle_tol);

Matrix3 rotationMatrix(const Vector3& rotation_vector, double small_angle_tol);
Quaternion rotationQuaternion(const Vector3& rotation_vector, double small_angle_tol);

// Rotation vector with its angle in [0, pi]. Accurate for tiny angles and near a half turn.
Vector3 rotationVector(const Quaternion& q);

// Throws std::invalid_argument when the matrix is not a rotation (within rotation_tol on R^T R = I,
// positive determinant) or holds a non-finite entry.
Vector3 rotationVector(const Matrix3& rotation, double rotation_tol = 1e-5);

// Rotation vector of three rotations about fixed axes applied in the order that axes names
// ("xyz", "zyx", "xyx", ...; any letter case), angles[0] about the first. Throws
// std::invalid_argument for a text that names no valid order.
Vector3 eulerToRotationVector(const Vector3& angles, const std::string& axes);

// A pose held as the Python type holds it: position and rotation vector.
struct RigidTransform {
  Vector3 position = Vector3::Zero();
  Vector3 rotation_vector = Vector3::Zero();

  // a @ b: b expressed in the frame of a.
  RigidTransform compose(const RigidTransform& other, double small_angle_tol) const;
  // a - b: plain position difference, rotation Ra * Rb^T (the pose error in the common frame).
  RigidTransform difference(const RigidTransform& other, double small_angle_tol) const;
  RigidTransform inverse(double small_angle_tol) const;
};

// Kinematics composes in this form (a rotation matrix and a translation, no trigonometry per
// product) and converts to the rotation-vector form only at the boundary.
using Transform = Eigen::Isometry3d;
Transform toTransform(const RigidTransform& pose, double small_angle_tol);
RigidTransform fromTransform(const Transform& transform);

}  // namespace halvorn::core
