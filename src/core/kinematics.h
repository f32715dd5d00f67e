// Forward kinematics of a joint tree, compiled once for many evaluations: the constant parts of
// each joint are kept as matrices, so an evaluation costs one sin/cos pair per rotary joint and one
// matrix product per link.
#pragma once

#include <Eigen/Core>
#include <vector>

#include "core/joint.h"
#include "core/pose.h"

namespace halvorn::core {

class KinematicTree {
 public:
  // joints[i] places link i under link parents[i] (-1: under the root frame); parents come before
  // their children. The joints' current relative transforms are kept for their unmoved half (the
  // position of a rotary joint's, the rotation of a linear joint's). Throws std::invalid_argument
  // for mismatched sizes or a parent that does not come first.
  KinematicTree(const std::vector<Joint>& joints, const std::vector<int>& parents, double small_angle_tol);

  size_t links() const { return links_.size(); }
  // One position per rotary or linear joint, in joint order.
  Eigen::Index dofs() const { return dofs_; }

  // Every link's frame in the root frame. q holds dofs() values.
  void frames(const Eigen::Ref<const Eigen::VectorXd>& q, const Transform& root, std::vector<Transform>& out) const;
  // The frame of one link, composing only the joints on its path from the root.
  Transform frame(size_t link, const Eigen::Ref<const Eigen::VectorXd>& q, const Transform& root) const;

  // Parent of a link (-1: the root frame) and its index into q (-1 for a fixed joint).
  int parent(size_t link) const { return links_.at(link).parent; }
  Eigen::Index positionIndex(size_t link) const { return links_.at(link).position_index; }
  // Recompiles one link's joint in place, as the constructor would have compiled it (its
  // relative transform gives the kept half again). The new joint must take as many positions as
  // the old one: std::invalid_argument otherwise, std::out_of_range for a link that is not there.
  void setJoint(size_t link, const Joint& joint);

 private:
  friend struct KinematicWalk;  // the evaluation, built once per instruction set

  // How a joint moves the frame, decided once here.
  enum class Motion : unsigned char { Fixed, Linear, RotaryZ, RotaryAxis };
  // How the walk multiplies by a constant rotation: not at all, by mixing two columns (a turn
  // about x, as every Denavit-Hartenberg link twist is), or by a full product.
  enum class Turn : unsigned char { Identity, AboutX, General };

  // Each joint as the constant matrices that compose it: world = parent * (rotation, offset) with
  // the joint's motion folded in.
  struct CompiledJoint {
    Motion motion;
    Turn turn;                    // of rotation
    int parent;
    Eigen::Index position_index;  // into q, for rotary and linear joints
    Matrix3 rotation;             // fixed, linear: base rotation times the kept relative rotation;
                                  // rotary: base rotation (the motion follows)
    Vector3 offset;               // base rotation * kept relative position + base position
    Vector3 unit_axis;            // rotary: direction of q * axis
    double axis_norm;             // rotary: |axis|, so the angle is q * |axis|
    Vector3 base_axis;            // linear: base rotation * axis, the direction q moves along
    // offset x, y, z and, for Turn::AboutX, the cosine and sine of the rotation's angle, each four
    // times: the walk multiplies whole columns by them.
    alignas(32) double lanes[5][4];
  };

  std::vector<CompiledJoint> links_;
  // Per link: the links from the root down to it, for links no deeper than kStoredPathDepth;
  // empty for deeper ones.
  static constexpr size_t kStoredPathDepth = 64;
  std::vector<std::vector<int>> paths_;
  std::vector<double> dof_axis_norms_;   // per position: the rotary joint's |axis|, 0 for a linear one
  Eigen::Index dofs_ = 0;
  double small_angle_tol_;
};

}  // namespace halvorn::core
