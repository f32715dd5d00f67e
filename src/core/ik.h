// Inverse kinematics by damped least squares: the tool's path through a kinematic tree, the
// Jacobian of the pose error by central differences, and the damped step.
#pragma once

#include <Eigen/Core>
#include <vector>

#include "core/kinematics.h"

namespace halvorn::core {

using Vector6 = Eigen::Matrix<double, 6, 1>;
using Jacobian = Eigen::Matrix<double, 6, Eigen::Dynamic>;

// The links from a fixed frame down to a tool, each placed by its joint under the one before.
// Some joints are driven by entries of a positions vector; the others stay where they are.
class ToolPath {
 public:
  // joints[0] hangs in `root`, joints[i] under joints[i - 1]; the last link is the tool. drives[i]
  // is the entry of the positions vector (of `dofs` entries) that moves joints[i], or -1 for a
  // joint that keeps its current relative transform. Throws std::invalid_argument for sizes that
  // differ, an entry outside [-1, dofs), a fixed joint given an entry, or an entry driving two
  // joints.
  ToolPath(const std::vector<Joint>& joints, const std::vector<Eigen::Index>& drives, Eigen::Index dofs,
           const Transform& root, double small_angle_tol);

  Eigen::Index dofs() const { return dofs_; }

  // The tool's frame at positions q (dofs() entries; std::invalid_argument otherwise).
  Transform tool(const Eigen::Ref<const Eigen::VectorXd>& q);

  // The tool's frame at q, and the central-difference Jacobian of the pose error that a solver
  // reduces, with step du: column i holds (p(q + du e_i) - p(q - du e_i)) / 2du over the rotation
  // vector of R(q + du e_i) R(q - du e_i)^T / 2du (the tool's turn per joint, in the root frame).
  //
  // The 2 * dofs() evaluations share every joint but one, so they are not composed one by one:
  // moving joint i by +-du turns (or shifts) everything below it rigidly about joint i's axis, and
  // the two evaluations differ by that motion alone. From one pass over the links, each column is
  // the exact central difference of that motion (sin(du)/du for the position of a turn). Entries
  // that drive no joint on the path give zero columns.
  void jacobian(const Eigen::Ref<const Eigen::VectorXd>& q, double du, Transform& tool, Jacobian& jacobian);

  // The central differences of the tool pose's 6-vector [position, rotation vector] with step du:
  // column i from the tool's frames at q + du e_i and q - du e_i, as pose vectors, differenced as
  // poseJacobianColumn does (core/jacobian.h). Those 2 * dofs() frames are not composed one by one
  // either: each is the tool's frame at q moved rigidly by joint i's +-du (the links above it times
  // its turn times the links below it), from the same one pass over the links. The numbers are
  // those of composing every frame anew, to rounding. Entries that drive no joint on the path give
  // zero columns.
  void poseJacobian(const Eigen::Ref<const Eigen::VectorXd>& q, double du, Jacobian& jacobian);

 private:
  struct Driven {
    Eigen::Index link;   // in the tree
    Eigen::Index entry;  // in the positions vector
    bool rotary;
    Vector3 unit_axis;   // rotary: the axis in the link's frame, normalised
    double axis_norm;    // rotary: |axis|, so the angle is q * |axis|
    Vector3 base_axis;   // linear: the base rotation times the axis, in the parent's frame
    // rotary, for the step du of the last Jacobian: sin(du |axis|) / du, the position's factor,
    // and the turn of 2 du |axis| taken into [-pi, pi], over 2 du: the rotation's
    double position_factor = 0.0, rotation_factor = 0.0;
    // rotary, for the same step: sin(du |axis|), 1 - cos(du |axis|) and the turn's half-angle
    // cosine and sine, for the frames moved by +-du
    double step_sin = 0.0, step_versine = 0.0, half_cos = 1.0, half_sin = 0.0;
  };

  struct Compiled {
    std::vector<Joint> joints;
    std::vector<int> parents;
    std::vector<Driven> driven;
  };
  static Compiled compile(const std::vector<Joint>& joints, const std::vector<Eigen::Index>& drives,
                          Eigen::Index dofs, double small_angle_tol);
  ToolPath(Compiled compiled, Eigen::Index dofs, const Transform& root, double small_angle_tol);

  friend struct SolveLoop;  // the solver's loop for the common joint counts, in fixed sizes

  void treePositions(const Eigen::Ref<const Eigen::VectorXd>& q);
  void setStep(double du);

  KinematicTree tree_;
  std::vector<Driven> driven_;  // in path order, which is the tree's position order
  Eigen::Index dofs_;
  Transform root_;
  Eigen::VectorXd tree_q_;
  std::vector<Transform> frames_;
  double du_ = 0.0;  // of the factors
};

// The pose error a solver reduces: the position of `target` minus that of `tool`, then the
// rotation vector of R_target R_tool^T (the layout of Pose.toVector of the pose difference).
Vector6 poseError(const Transform& target, const Transform& tool);

// e itself when its Euclidean length is at most `limit`, else limit * e / |e|.
Vector6 clampError(const Vector6& e, double limit);

struct StepSettings {
  double gain = 0.2;
  double damping = 0.1;
  double singular_tol = 0.001;
};

// The thin singular value decomposition J = U diag(S) V^T of a (finite) Jacobian, with every S
// replaced by its damped value (S^2 + damping^2) / S.
//
// Rows and columns of J that are exactly zero (a joint that does not move the tool, a direction
// the tool cannot move in) take no part in the decomposition; their singular values are zero.
// A zero singular value of a Jacobian that is not all zero is rounding's answer for a rank lost
// in exact arithmetic, where another decomposition gives one near 1e-16 instead: with damping its
// damped value is infinite and the update ignores it, without damping it makes the kinematics
// singular (it lies below any tolerance, and its reciprocal is unbounded). The singular values of
// an all-zero Jacobian are exactly zero, which is always singular.
class DampedSvd {
 public:
  DampedSvd(const Jacobian& jacobian, double damping);

  // One value per singular value, min(6, n) of them, largest singular value first.
  const Eigen::VectorXd& dampedValues() const { return damped_; }
  // Whether a singular value is zero.
  bool hasZero() const { return zero_; }
  // Whether the zero singular values make the kinematics singular (see above).
  bool singular() const { return singular_; }
  // gain * V diag(1 / damped) U^T e, one entry per column of J.
  Eigen::VectorXd update(const Vector6& e, double gain) const;

 private:
  std::vector<Eigen::Index> rows_, cols_;  // the nonzero ones
  Eigen::Index n_;
  Eigen::MatrixXd u_, v_;
  Eigen::VectorXd inverse_damped_;  // of the decomposed values
  Eigen::VectorXd damped_;
  bool zero_ = false;
  bool singular_ = false;
};

// The damped least-squares update of one iteration, gain * V diag(1 / damped) U^T e, into
// `update`; false (update untouched) when the kinematics are singular: a damped singular value
// below singular_tol, or zero singular values as DampedSvd tells.
//
// When damping keeps every damped value above singular_tol (they are at least 2 |damping|), the
// test cannot fire and the update is gain * J^T (J J^T + damping^2 I)^{-1} e, the same product
// without the decomposition: one solve of a well-conditioned 6 x 6 system. `decompose` forces
// the decomposition.
bool dampedStep(const Jacobian& jacobian, const Vector6& e, const StepSettings& settings, Eigen::VectorXd& update,
                bool decompose = false);

struct SolverSettings {
  long max_iter = 250;
  double gain = 0.2;
  double damping = 0.1;
  double tol = 0.001;
  double singular_tol = 0.001;
  double error_clamp = 0.25;
};

struct SolveReport {
  enum class Status { Done, Singular, NonFinite };
  Status status = Status::Done;
  long iteration = -1;      // the last iteration run, from 0
  double max_error = 0.0;   // largest absolute component of that iteration's clamped error
};

// Damped least squares from `positions` towards the tool frame `target`, in place: each iteration
// takes the clamped error and the Jacobian at the current positions, stops after the update once
// the error's largest component is at most tol, and runs at most max_iter times. On a singular
// step (or a non-finite error or Jacobian) positions stay those of the failing iteration.
SolveReport solve(ToolPath& path, const Transform& target, Eigen::VectorXd& positions, const SolverSettings& settings,
                  double du = 0.001);

}  // namespace halvorn::core
