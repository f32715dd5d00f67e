// Central-difference Jacobian of a vector function.
#pragma once

#include <Eigen/Core>

#include <cmath>

namespace halvorn::core {

// One row per output of f, one column per element of u; f is evaluated at u + du*e_i, then at
// u - du*e_i, for i in increasing order, and never at u itself.
template <typename F>
Eigen::MatrixXd numericalJacobian(F&& f, const Eigen::VectorXd& u, double du = 0.001) {
  const Eigen::Index n = u.size();
  Eigen::MatrixXd jacobian;
  Eigen::VectorXd point = u;
  for (Eigen::Index i = 0; i < n; ++i) {
    point[i] = u[i] + du;
    const Eigen::VectorXd forward = f(point);
    point[i] = u[i] - du;
    const Eigen::VectorXd backward = f(point);
    point[i] = u[i];
    if (i == 0) jacobian.resize(forward.size(), n);
    jacobian.col(i) = (forward - backward) / 2.0 / du;
  }
  return jacobian;
}

using PoseVector = Eigen::Matrix<double, 6, 1>;

// One column of the Jacobian of a pose 6-vector [position, rotation vector] from its values at
// u + du*e_i and u - du*e_i. A rotation vector near a half turn flips to the opposite axis: when
// the two rotation vectors lie more than pi apart, the backward one is taken to its equivalent
// (angle - 2 pi) * axis first, so that the column is the derivative, not the jump.
inline PoseVector poseJacobianColumn(const PoseVector& forward, PoseVector backward, double du) {
  const Eigen::Vector3d ahead = forward.tail<3>(), behind = backward.tail<3>();
  const double angle = behind.norm();
  if ((ahead - behind).norm() > M_PI && angle > 0.0) backward.tail<3>() = behind * ((angle - 2.0 * M_PI) / angle);
  return (forward - backward) / 2.0 / du;
}

}  // namespace halvorn::core
