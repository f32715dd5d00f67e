#include "core/ik.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/isa.h"
#include "core/jacobian.h"

#define HALVORN_INLINE inline __attribute__((always_inline))

namespace halvorn::core {
namespace {

constexpr double kPi = 3.14159265358979323846;

Transform frameOf(const RigidTransform& pose, double small_angle_tol) {
  if (pose.rotation_vector.isZero(0.0)) {
    Transform t = Transform::Identity();
    t.translation() = pose.position;
    return t;
  }
  return toTransform(pose, small_angle_tol);
}

// The bodies of poseError and clampError, for the solver's loop to take in.
HALVORN_INLINE Vector6 poseErrorOf(const Transform& target, const Transform& tool) {
  Vector6 e;
  e.head<3>() = target.translation() - tool.translation();
  // One conversion of the relative rotation; the rotation vector of a quaternion does not depend
  // on its length.
  e.tail<3>() = rotationVector(Quaternion(Matrix3(target.linear() * tool.linear().transpose())));
  return e;
}

HALVORN_INLINE Vector6 clampErrorOf(const Vector6& e, double limit) {
  const double length = e.norm();
  if (length <= limit) return e;
  return limit * e / length;
}

// Whether damping alone keeps every damped value above singular_tol (they are at least
// 2 |damping|), so that a step needs no decomposition while the Jacobian is well scaled; see
// dampedStep.
bool dampingRulesOutSingular(const StepSettings& settings) {
  const double d2 = settings.damping * settings.damping;
  return d2 > 0.0 && settings.singular_tol < 2.0 * std::abs(settings.damping) * (1.0 - 1e-12);
}

// The inverse of a symmetric positive definite 3 x 3 matrix: its adjugate over its determinant.
HALVORN_INLINE Matrix3 inverseOfSymmetric(const Matrix3& a) {
  Matrix3 c;
  c(0, 0) = a(1, 1) * a(2, 2) - a(1, 2) * a(1, 2);
  c(0, 1) = a(0, 2) * a(1, 2) - a(0, 1) * a(2, 2);
  c(0, 2) = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
  c(1, 1) = a(0, 0) * a(2, 2) - a(0, 2) * a(0, 2);
  c(1, 2) = a(0, 2) * a(0, 1) - a(0, 0) * a(1, 2);
  c(2, 2) = a(0, 0) * a(1, 1) - a(0, 1) * a(0, 1);
  c(1, 0) = c(0, 1);
  c(2, 0) = c(0, 2);
  c(2, 1) = c(1, 2);
  return c * (1.0 / (a(0, 0) * c(0, 0) + a(0, 1) * c(1, 0) + a(0, 2) * c(2, 0)));
}

// [A B; B^T C]^{-1} e for the blocks of J J^T + d2 I (translation, rotation), through the Schur
// complement: two divisions in all, where a Cholesky factorisation chains six square roots and
// divisions one after the other. Both blocks and the complement are symmetric positive definite
// with a condition number at most that of the whole, which the caller bounds.
HALVORN_INLINE Vector6 solveBlocks(const Matrix3& a, const Matrix3& b, const Matrix3& c, const Vector6& e) {
  const Matrix3 a_inverse = inverseOfSymmetric(a);
  const Matrix3 a_inverse_b = a_inverse * b;
  const Matrix3 complement = c - b.transpose() * a_inverse_b;
  const Vector3 e1 = e.head<3>();
  Vector6 x;
  x.tail<3>() = inverseOfSymmetric(complement) * (e.tail<3>() - a_inverse_b.transpose() * e1);
  x.head<3>() = a_inverse * e1 - a_inverse_b * x.tail<3>();
  return x;
}

// (J J^T + d2 I)^{-1} e.
Vector6 solveDampedGram(const Jacobian& jacobian, double d2, const Vector6& e) {
  Eigen::Matrix<double, 6, 6> m;
  if (jacobian.cols() == 6) {
    const Eigen::Matrix<double, 6, 6> j = jacobian;
    m.noalias() = j * j.transpose();
  } else {
    m.setZero();
    for (Eigen::Index k = 0; k < jacobian.cols(); ++k) {
      const Vector6 c = jacobian.col(k);
      m.noalias() += c * c.transpose();
    }
  }
  m.diagonal().array() += d2;
  return solveBlocks(m.topLeftCorner<3, 3>(), m.topRightCorner<3, 3>(), m.bottomRightCorner<3, 3>(), e);
}

}  // namespace

// One tree link per driven joint, whose base takes in the fixed joints above it, and one fixed
// link at the end holding the fixed joints below the last driven one: the tool's frame.
ToolPath::Compiled ToolPath::compile(const std::vector<Joint>& joints, const std::vector<Eigen::Index>& drives,
                                     Eigen::Index dofs, double small_angle_tol) {
  if (joints.size() != drives.size()) throw std::invalid_argument("One drive entry per joint is required");
  if (dofs < 0) throw std::invalid_argument("The number of positions cannot be negative");
  std::vector<bool> used(static_cast<size_t>(dofs), false);
  Compiled out;
  Transform run = Transform::Identity();
  for (size_t i = 0; i < joints.size(); ++i) {
    const Joint& joint = joints[i];
    const Eigen::Index entry = drives[i];
    if (entry < -1 || entry >= dofs) throw std::invalid_argument("Drive entry out of range");
    if (entry < 0) {
      run = run * frameOf(joint.base, small_angle_tol) * frameOf(joint.relative, small_angle_tol);
      continue;
    }
    if (joint.dofs() == 0) throw std::invalid_argument("A fixed joint cannot be driven");
    if (used[static_cast<size_t>(entry)]) throw std::invalid_argument("A position entry drives two joints");
    used[static_cast<size_t>(entry)] = true;
    const Transform base = run * frameOf(joint.base, small_angle_tol);
    Joint driven = joint;
    driven.base = fromTransform(base);
    Driven d;
    d.link = static_cast<Eigen::Index>(out.driven.size());
    d.entry = entry;
    d.rotary = joint.type == JointType::Rotary;
    d.axis_norm = joint.axis.norm();
    d.unit_axis = d.axis_norm > 0.0 ? Vector3(joint.axis / d.axis_norm) : Vector3::UnitZ();
    d.base_axis = base.linear() * joint.axis;
    out.driven.push_back(d);
    out.joints.push_back(driven);
    out.parents.push_back(static_cast<int>(out.joints.size()) - 2);
    run = Transform::Identity();
  }
  Joint tail;
  tail.base = fromTransform(run);
  out.joints.push_back(tail);
  out.parents.push_back(static_cast<int>(out.joints.size()) - 2);
  return out;
}

ToolPath::ToolPath(const std::vector<Joint>& joints, const std::vector<Eigen::Index>& drives, Eigen::Index dofs,
                   const Transform& root, double small_angle_tol)
    : ToolPath(compile(joints, drives, dofs, small_angle_tol), dofs, root, small_angle_tol) {}

ToolPath::ToolPath(Compiled compiled, Eigen::Index dofs, const Transform& root, double small_angle_tol)
    : tree_(compiled.joints, compiled.parents, small_angle_tol),
      driven_(std::move(compiled.driven)),
      dofs_(dofs),
      root_(root),
      tree_q_(static_cast<Eigen::Index>(driven_.size())) {}

void ToolPath::treePositions(const Eigen::Ref<const Eigen::VectorXd>& q) {
  if (q.size() != dofs_) throw std::invalid_argument("Expected one value per position entry");
  for (size_t k = 0; k < driven_.size(); ++k) tree_q_[static_cast<Eigen::Index>(k)] = q[driven_[k].entry];
}

Transform ToolPath::tool(const Eigen::Ref<const Eigen::VectorXd>& q) {
  treePositions(q);
  return tree_.frame(tree_.links() - 1, tree_q_, root_);
}

void ToolPath::setStep(double du) {
  if (du == du_) return;
  for (Driven& d : driven_) {
    // A turn by +-a about the axis w through the joint: the positions differ by
    // 2 sin(a) w x (p - o), the rotations by a turn of 2a about w.
    const double a = du * d.axis_norm;
    d.position_factor = std::sin(a) / du;
    d.rotation_factor = std::remainder(2.0 * a, 2.0 * kPi) / (2.0 * du);
    d.step_sin = std::sin(a);
    const double half = std::sin(a / 2.0);
    d.step_versine = 2.0 * half * half;  // 1 - cos(a), without the cancellation
    d.half_cos = std::cos(a / 2.0);
    d.half_sin = half;
  }
  du_ = du;
}

void ToolPath::jacobian(const Eigen::Ref<const Eigen::VectorXd>& q, double du, Transform& tool, Jacobian& jacobian) {
  treePositions(q);
  setStep(du);
  tree_.frames(tree_q_, root_, frames_);
  tool = frames_.back();
  const Vector3 p = tool.translation();
  jacobian.setZero(6, dofs_);
  for (const Driven& d : driven_) {
    const Transform& frame = frames_[static_cast<size_t>(d.link)];
    auto column = jacobian.col(d.entry);
    if (d.rotary) {
      const Vector3 w = frame.linear() * d.unit_axis;
      column.head<3>() = d.position_factor * w.cross(p - frame.translation());
      column.tail<3>() = d.rotation_factor * w;
    } else {
      const Matrix3& above = d.link == 0 ? root_.linear() : frames_[static_cast<size_t>(d.link - 1)].linear();
      column.head<3>() = above * d.base_axis;
    }
  }
}

void ToolPath::poseJacobian(const Eigen::Ref<const Eigen::VectorXd>& q, double du, Jacobian& jacobian) {
  treePositions(q);
  setStep(du);
  tree_.frames(tree_q_, root_, frames_);
  const Transform& tool = frames_.back();
  const Vector3 p = tool.translation();
  Quaternion turn(tool.linear());
  turn.normalize();
  jacobian.setZero(6, dofs_);
  PoseVector forward, backward;
  for (const Driven& d : driven_) {
    const Transform& frame = frames_[static_cast<size_t>(d.link)];
    if (d.rotary) {
      // Everything below the joint turns by +-a about its axis w through its origin o:
      // p(+-a) = p +- sin(a) w x r + (1 - cos(a)) w x (w x r), r = p - o, and the rotation is
      // the turn about w times the tool's.
      const Vector3 w = frame.linear() * d.unit_axis;
      const Vector3 across = w.cross(p - frame.translation());
      const Vector3 along = d.step_versine * w.cross(across);
      const Vector3 side = d.step_sin * across;
      forward.head<3>() = p + side + along;
      backward.head<3>() = p - side + along;
      const Vector3 half = d.half_sin * w;
      forward.tail<3>() = rotationVector(Quaternion(d.half_cos, half.x(), half.y(), half.z()) * turn);
      backward.tail<3>() = rotationVector(Quaternion(d.half_cos, -half.x(), -half.y(), -half.z()) * turn);
    } else {
      const Matrix3& above = d.link == 0 ? root_.linear() : frames_[static_cast<size_t>(d.link - 1)].linear();
      const Vector3 shift = du * (above * d.base_axis);
      const Vector3 rotation = rotationVector(turn);
      forward << p + shift, rotation;
      backward << p - shift, rotation;
    }
    jacobian.col(d.entry) = poseJacobianColumn(forward, backward, du);
  }
}

Vector6 poseError(const Transform& target, const Transform& tool) { return poseErrorOf(target, tool); }

Vector6 clampError(const Vector6& e, double limit) { return clampErrorOf(e, limit); }

DampedSvd::DampedSvd(const Jacobian& jacobian, double damping) : n_(jacobian.cols()) {
  const Eigen::Index k = std::min<Eigen::Index>(6, n_);
  for (Eigen::Index r = 0; r < 6; ++r)
    if ((jacobian.row(r).array() != 0.0).any()) rows_.push_back(r);
  for (Eigen::Index c = 0; c < n_; ++c)
    if ((jacobian.col(c).array() != 0.0).any()) cols_.push_back(c);
  const auto kept = static_cast<Eigen::Index>(std::min(rows_.size(), cols_.size()));
  const double d2 = damping * damping;
  const double zero_damped = damping != 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
  damped_.resize(k);
  inverse_damped_.resize(kept);
  if (kept > 0) {
    Eigen::MatrixXd reduced(static_cast<Eigen::Index>(rows_.size()), static_cast<Eigen::Index>(cols_.size()));
    for (size_t r = 0; r < rows_.size(); ++r)
      for (size_t c = 0; c < cols_.size(); ++c)
        reduced(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = jacobian(rows_[r], cols_[c]);
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(reduced, Eigen::ComputeThinU | Eigen::ComputeThinV);
    u_ = svd.matrixU();
    v_ = svd.matrixV();
    for (Eigen::Index i = 0; i < kept; ++i) {
      const double s = svd.singularValues()[i];
      zero_ = zero_ || s == 0.0;
      damped_[i] = s == 0.0 ? zero_damped : (s * s + d2) / s;
      inverse_damped_[i] = s == 0.0 ? 0.0 : 1.0 / damped_[i];
    }
  }
  // The zero rows and columns' own singular values.
  for (Eigen::Index i = kept; i < k; ++i) damped_[i] = zero_damped;
  zero_ = zero_ || kept < k;
  singular_ = (kept == 0 && k > 0) || (zero_ && damping == 0.0);
}

Eigen::VectorXd DampedSvd::update(const Vector6& e, double gain) const {
  Eigen::VectorXd out = Eigen::VectorXd::Zero(n_);
  if (inverse_damped_.size() == 0) return out;
  Eigen::VectorXd reduced_e(static_cast<Eigen::Index>(rows_.size()));
  for (size_t r = 0; r < rows_.size(); ++r) reduced_e[static_cast<Eigen::Index>(r)] = e[rows_[r]];
  const Eigen::VectorXd reduced = gain * (v_ * inverse_damped_.cwiseProduct(u_.transpose() * reduced_e));
  for (size_t c = 0; c < cols_.size(); ++c) out[cols_[c]] = reduced[static_cast<Eigen::Index>(c)];
  return out;
}

bool dampedStep(const Jacobian& jacobian, const Vector6& e, const StepSettings& settings, Eigen::VectorXd& update,
                bool decompose) {
  const double d2 = settings.damping * settings.damping;
  const double frobenius2 = jacobian.squaredNorm();
  // Every damped value is at least 2 |damping| (at S = |damping|); the margin keeps the rounding
  // of (S^2 + damping^2) / S on the side the test would take. J J^T + damping^2 I then has a
  // condition number of at most (|J|^2 + damping^2) / damping^2, which bounds the error of the
  // product without the decomposition.
  const bool undecomposed = !decompose && dampingRulesOutSingular(settings) && frobenius2 + d2 <= 1e6 * d2;
  if (undecomposed && jacobian.cols() > 0) {
    if (frobenius2 == 0.0) return false;  // every singular value is exactly zero
    const Vector6 x = settings.gain * solveDampedGram(jacobian, d2, e);
    update.resize(jacobian.cols());
    for (Eigen::Index k = 0; k < jacobian.cols(); ++k) update[k] = jacobian.col(k).dot(x);
    return true;
  }
  const DampedSvd svd(jacobian, settings.damping);
  if (svd.singular() || (svd.dampedValues().array() < settings.singular_tol).any()) return false;
  update = svd.update(e, settings.gain);
  return true;
}

namespace {

// Every size of Jacobian, in dynamic matrices.
SolveReport solveAnySize(ToolPath& path, const Transform& target, Eigen::VectorXd& positions,
                         const SolverSettings& settings, double du) {
  SolveReport report;
  const StepSettings step{settings.gain, settings.damping, settings.singular_tol};
  Jacobian jacobian;
  Transform tool;
  Eigen::VectorXd update(positions.size());
  for (long i = 0; i < settings.max_iter; ++i) {
    report.iteration = i;
    path.jacobian(positions, du, tool, jacobian);
    const Vector6 e = clampError(poseError(target, tool), settings.error_clamp);
    if (!e.allFinite() || !jacobian.allFinite()) {
      report.status = SolveReport::Status::NonFinite;
      return report;
    }
    report.max_error = e.cwiseAbs().maxCoeff();
    if (!dampedStep(jacobian, e, step, update)) {
      report.status = SolveReport::Status::Singular;
      return report;
    }
    positions += update;
    if (report.max_error <= settings.tol) break;
  }
  return report;
}

// Three rows of a column in the first three of four lanes; what the fourth holds is never read
// into the first three.
typedef double Lanes4 __attribute__((vector_size(32)));
// The helpers taking and giving lanes are always inlined: no call passes them, so the ABI of a
// call with them does not arise.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef long LaneIndex4 __attribute__((vector_size(32)));

HALVORN_INLINE Lanes4 load(const double* p) {
  Lanes4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
HALVORN_INLINE Lanes4 broadcast(double x) { return Lanes4{x, x, x, x}; }
HALVORN_INLINE Lanes4 cross(const Lanes4& a, const Lanes4& b) {
  const LaneIndex4 yzx = {1, 2, 0, 3}, zxy = {2, 0, 1, 3};
  return __builtin_shuffle(a, yzx) * __builtin_shuffle(b, zxy) - __builtin_shuffle(a, zxy) * __builtin_shuffle(b, yzx);
}
HALVORN_INLINE double dot3(const Lanes4& a, const Lanes4& b) {
  const Lanes4 p = a * b;
  return p[0] + p[1] + p[2];
}

// A 3 x 3 matrix as its columns.
struct Columns3 {
  Lanes4 c[3];
  // m * v for v in lanes.
  HALVORN_INLINE Lanes4 times(const Lanes4& v) const { return c[0] * v[0] + c[1] * v[1] + c[2] * v[2]; }
};

// The inverse of a symmetric positive definite 3 x 3 matrix: its adjugate, whose columns are
// cross products of the matrix's, over its determinant.
HALVORN_INLINE Columns3 inverseOfSymmetric(const Columns3& a) {
  Columns3 adjugate{{cross(a.c[1], a.c[2]), cross(a.c[2], a.c[0]), cross(a.c[0], a.c[1])}};
  const Lanes4 scale = broadcast(1.0 / dot3(a.c[0], adjugate.c[0]));
  for (Lanes4& column : adjugate.c) column = column * scale;
  return adjugate;
}

}  // namespace

// The loop of solveAnySize for a Jacobian of N columns, with its numbers to rounding: nothing
// allocated, the Jacobian's columns and the damped step in lanes, three rows to a register.
struct SolveLoop {
  // Column k of the Jacobian as rows 0 to 2 in top[k] and 3 to 5 in bottom[k]: written and read
  // whole, so a read never waits on two writes.
  template <int N>
  struct Columns {
    Lanes4 top[N] = {}, bottom[N] = {};
    HALVORN_INLINE double operator()(int row, int k) const { return row < 3 ? top[k][row] : bottom[k][row - 3]; }
  };

  // gain (J J^T + d2 I)^{-1} e through the Schur complement of its blocks [A B; B^T C] (the
  // translation's and the rotation's rows): two divisions in all, where a Cholesky factorisation
  // chains six square roots and divisions one after the other. Both blocks and the complement are
  // symmetric positive definite with a condition number at most that of the whole, which the
  // caller bounds. Written into x_top and x_bottom, three rows each.
  template <int N>
  static HALVORN_INLINE void solveGram(const Columns<N>& j, const Lanes4 (&damping)[3], const Vector6& e, double gain,
                                       Lanes4& x_top, Lanes4& x_bottom) {
    // upper[c], lower[c]: rows 0 to 2 and 3 to 5 of column c of J J^T, summed over k in order.
    Lanes4 upper[6], lower[6];
    for (int c = 0; c < 6; ++c) {
      Lanes4 u = j.top[0] * broadcast(j(c, 0)), l = j.bottom[0] * broadcast(j(c, 0));
      for (int k = 1; k < N; ++k) {
        const Lanes4 weight = broadcast(j(c, k));
        u += j.top[k] * weight;
        l += j.bottom[k] * weight;
      }
      upper[c] = u;
      lower[c] = l;
    }
    for (int i = 0; i < 3; ++i) {
      upper[i] += damping[i];
      lower[3 + i] += damping[i];
    }
    const Columns3 a{{upper[0], upper[1], upper[2]}}, b{{upper[3], upper[4], upper[5]}};
    const Columns3 b_transposed{{lower[0], lower[1], lower[2]}}, c{{lower[3], lower[4], lower[5]}};
    const Columns3 a_inverse = inverseOfSymmetric(a);
    Columns3 a_inverse_b, complement;
    for (int i = 0; i < 3; ++i) a_inverse_b.c[i] = a_inverse.times(b.c[i]);
    for (int i = 0; i < 3; ++i) complement.c[i] = c.c[i] - b_transposed.times(a_inverse_b.c[i]);
    const Lanes4 e_top = {e[0], e[1], e[2], 0.0}, e_bottom = {e[3], e[4], e[5], 0.0};
    // (A^{-1} B)^T e_top = B^T A^{-1} e_top, A^{-1} being symmetric.
    const Lanes4 a_inverse_e = a_inverse.times(e_top);
    const Lanes4 bottom = inverseOfSymmetric(complement).times(e_bottom - b_transposed.times(a_inverse_e));
    const Lanes4 top = a_inverse_e - a_inverse_b.times(bottom);
    x_top = broadcast(gain) * top;
    x_bottom = broadcast(gain) * bottom;
  }

  template <int N>
  static HALVORN_INLINE SolveReport run(ToolPath& path, const Transform& target, Eigen::VectorXd& positions,
                                        const SolverSettings& settings, double du) {
    SolveReport report;
    const StepSettings step{settings.gain, settings.damping, settings.singular_tol};
    const double d2 = step.damping * step.damping;
    const bool undecomposed = dampingRulesOutSingular(step);
    path.setStep(du);
    // d2 on the diagonal, one lane of each column at a time.
    const Lanes4 damping[3] = {{d2, 0.0, 0.0, 0.0}, {0.0, d2, 0.0, 0.0}, {0.0, 0.0, d2, 0.0}};
    // Entries that drive no joint keep their zero columns.
    Columns<N> j;
    double* q = positions.data();
    for (long i = 0; i < settings.max_iter; ++i) {
      report.iteration = i;
      for (size_t k = 0; k < path.driven_.size(); ++k)
        path.tree_q_[static_cast<Eigen::Index>(k)] = q[path.driven_[k].entry];
      path.tree_.frames(path.tree_q_, path.root_, path.frames_);
      const Transform& tool = path.frames_.back();
      // A frame's columns, read as four lanes, end in its last row, which nothing reads into the
      // first three.
      const Lanes4 p = load(tool.data() + 12);
      for (const ToolPath::Driven& d : path.driven_) {
        if (d.rotary) {
          const double* frame = path.frames_[static_cast<size_t>(d.link)].data();
          const Lanes4 w = load(frame) * d.unit_axis.x() + load(frame + 4) * d.unit_axis.y() +
                           load(frame + 8) * d.unit_axis.z();
          j.top[d.entry] = cross(w, p - load(frame + 12)) * d.position_factor;
          j.bottom[d.entry] = w * d.rotation_factor;
        } else {
          const double* above =
              (d.link == 0 ? path.root_ : path.frames_[static_cast<size_t>(d.link - 1)]).data();
          j.top[d.entry] = load(above) * d.base_axis.x() + load(above + 4) * d.base_axis.y() +
                           load(above + 8) * d.base_axis.z();
        }
      }
      const Vector6 e = clampErrorOf(poseErrorOf(target, tool), settings.error_clamp);
      // x - x is zero for every finite x and NaN otherwise; the fourth lanes take no part.
      Lanes4 squares = {}, differences = {};
      for (int k = 0; k < N; ++k) {
        squares += j.top[k] * j.top[k] + j.bottom[k] * j.bottom[k];
        differences += (j.top[k] - j.top[k]) + (j.bottom[k] - j.bottom[k]);
      }
      if (!e.allFinite() || !(differences[0] + differences[1] + differences[2] == 0.0)) {
        report.status = SolveReport::Status::NonFinite;
        return report;
      }
      report.max_error = e.cwiseAbs().maxCoeff();
      const double frobenius2 = (squares[0] + squares[1]) + squares[2];
      if (undecomposed && frobenius2 + d2 <= 1e6 * d2) {
        if (frobenius2 == 0.0) {
          report.status = SolveReport::Status::Singular;
          return report;
        }
        Lanes4 x_top, x_bottom;
        solveGram<N>(j, damping, e, step.gain, x_top, x_bottom);
        // J^T x, from the first three lanes of each product.
        for (int k = 0; k < N; ++k) {
          const Lanes4 terms = j.top[k] * x_top + j.bottom[k] * x_bottom;
          q[k] += (terms[0] + terms[1]) + terms[2];
        }
      } else {
        // Badly scaled or damped too little: the decomposition, as dampedStep takes it.
        Jacobian jacobian(6, N);
        for (int k = 0; k < N; ++k)
          for (int r = 0; r < 6; ++r) jacobian(r, k) = j(r, k);
        const DampedSvd svd(jacobian, step.damping);
        if (svd.singular() || (svd.dampedValues().array() < step.singular_tol).any()) {
          report.status = SolveReport::Status::Singular;
          return report;
        }
        positions += svd.update(e, step.gain);
      }
      if (report.max_error <= settings.tol) break;
    }
    return report;
  }

  template <int N>
  static SolveReport runGeneric(ToolPath& path, const Transform& target, Eigen::VectorXd& positions,
                                const SolverSettings& settings, double du) {
    return run<N>(path, target, positions, settings, du);
  }
  // Four lanes to a register, and shorter instructions throughout; the same arithmetic.
  template <int N>
  HALVORN_AVX2_BUILD static SolveReport runAvx2(ToolPath& path, const Transform& target, Eigen::VectorXd& positions,
                                                const SolverSettings& settings, double du) {
    return run<N>(path, target, positions, settings, du);
  }
  template <int N>
  static SolveReport dispatch(ToolPath& path, const Transform& target, Eigen::VectorXd& positions,
                              const SolverSettings& settings, double du) {
    return runsAvx2Code() ? runAvx2<N>(path, target, positions, settings, du)
                          : runGeneric<N>(path, target, positions, settings, du);
  }
};

SolveReport solve(ToolPath& path, const Transform& target, Eigen::VectorXd& positions, const SolverSettings& settings,
                  double du) {
  if (positions.size() == path.dofs()) {
    if (path.dofs() == 6) return SolveLoop::dispatch<6>(path, target, positions, settings, du);
    if (path.dofs() == 7) return SolveLoop::dispatch<7>(path, target, positions, settings, du);
  }
  return solveAnySize(path, target, positions, settings, du);
}

}  // namespace halvorn::core
