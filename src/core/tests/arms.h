// Arms from their published Denavit-Hartenberg tables, as chains of core joints, for tests and
// benchmarks of the core.
#pragma once

#include <vector>

#include "core/joint.h"

namespace halvorn::core::arms {

constexpr double kPi = 3.14159265358979323846;

// Standard DH (d, a, alpha) of the UR5e; theta is the joint position.
constexpr double kUr5e[6][3] = {{0.1625, 0, kPi / 2}, {0, -0.425, 0},      {0, -0.3922, 0},
                                {0.1333, 0, kPi / 2}, {0.0997, 0, -kPi / 2}, {0.0996, 0, 0}};

// Modified DH (a, d, alpha) of the Franka Panda's seven joints, then its flange.
constexpr double kPanda[8][3] = {{0, 0.333, 0},         {0, 0, -kPi / 2},          {0, 0.316, kPi / 2},
                                 {0.0825, 0, kPi / 2},  {-0.0825, 0.384, -kPi / 2}, {0, 0, kPi / 2},
                                 {0.088, 0, kPi / 2},   {0, 0.107, 0}};

inline RigidTransform placement(double x, double z_after, double alpha) {
  Transform t = Transform::Identity();
  t.translate(Vector3(x, 0, 0));
  t.rotate(Eigen::AngleAxisd(alpha, Vector3::UnitX()));
  t.translate(Vector3(0, 0, z_after));
  return fromTransform(t);
}

inline Joint rotaryZ(const RigidTransform& base) {
  Joint j;
  j.type = JointType::Rotary;
  j.axis = Vector3::UnitZ();
  j.base = base;
  return j;
}

// n rotary joints repeating the UR5e's table, then the fixed flange. Link i's frame is the
// previous one times Rz(q) Tz(d) Tx(a) Rx(alpha): the rotary joint sits first, so the constant
// part Tz(d) Tx(a) Rx(alpha) goes into the next joint's base.
inline std::vector<Joint> ur5eJoints(int n = 6) {
  std::vector<Joint> joints;
  RigidTransform previous_tail;  // identity for the first joint
  for (int i = 0; i < n; ++i) {
    const double* dh = kUr5e[i % 6];
    joints.push_back(rotaryZ(previous_tail));
    Transform tail = Transform::Identity();
    tail.translate(Vector3(dh[1], 0, dh[0]));  // Tz(d) Tx(a) commute
    tail.rotate(Eigen::AngleAxisd(dh[2], Vector3::UnitX()));
    previous_tail = fromTransform(tail);
  }
  Joint flange;
  flange.base = previous_tail;
  joints.push_back(flange);
  return joints;
}

// The Panda's seven rotary joints, each Rx(alpha) Tx(a) Tz(d) Rz(q), then the fixed flange.
inline std::vector<Joint> pandaJoints() {
  std::vector<Joint> joints;
  for (int i = 0; i < 7; ++i) joints.push_back(rotaryZ(placement(kPanda[i][0], kPanda[i][1], kPanda[i][2])));
  Joint flange;
  flange.base = placement(kPanda[7][0], kPanda[7][1], kPanda[7][2]);
  joints.push_back(flange);
  return joints;
}

// Parents of a serial chain of n links.
inline std::vector<int> serialParents(size_t n) {
  std::vector<int> parents;
  for (size_t i = 0; i < n; ++i) parents.push_back(static_cast<int>(i) - 1);
  return parents;
}

}  // namespace halvorn::core::arms
