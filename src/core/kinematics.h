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
  // Each joint as the constant matrices that compose it: world = parent * (rotation, offset) with
  // the joint's motion folded in.
  struct CompiledJoint {
    JointType type;
    int parent;
    Eigen::Index position_index;  // into q, for rotary and linear joints
    Matrix3 rotation;             // fixed, linear: base rotation times the kept relative rotation;
                                  // rotary: base rotation (the motion follows)
    Vector3 offset;               // base rotation * kept relative position + base position
    Vector3 unit_axis;            // rotary: direction of q * axis
    double axis_norm;             // rotary: |axis|, so the angle is q * |axis|
    bool axis_is_z;               // rotary: the common case, a mix of two columns
    Vector3 base_axis;            // linear: base rotation * axis, the direction q moves along
  };

  // The sine and cosine of a rotary joint's angle, and whether it turns about z.
  struct Turn {
    double s, c;
    bool about_z;
  };
  Turn turnOf(const CompiledJoint& joint, const Eigen::Ref<const Eigen::VectorXd>& q) const;
  // Composes link's joint onto (r, t), the frame of its parent.
  void composeJoint(const CompiledJoint& joint, const Eigen::Ref<const Eigen::VectorXd>& q, const Turn& turn,
                    Matrix3& r, Vector3& t) const;

  std::vector<CompiledJoint> links_;
  Eigen::Index dofs_ = 0;
  double small_angle_tol_;
};

}  // namespace halvorn::core
