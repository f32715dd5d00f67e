// Central-difference Jacobian of a vector function.
#pragma once

#include <Eigen/Core>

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

}  // namespace halvorn::core
