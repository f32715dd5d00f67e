#include "core/kinematics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/isa.h"
#include "core/trig.h"

#define HALVORN_INLINE inline __attribute__((always_inline))

namespace halvorn::core {

namespace {

// Entries within this of 0 or 1 count as exact when a constant rotation is classified: rotation
// matrices made from rotation vectors are only orthonormal to a few units in the last place.
constexpr double kExact = 4 * std::numeric_limits<double>::epsilon();

bool isIdentity(const Matrix3& r) { return (r - Matrix3::Identity()).cwiseAbs().maxCoeff() <= kExact; }

bool isAboutX(const Matrix3& r) {
  return std::abs(r(0, 0) - 1.0) <= kExact && std::abs(r(0, 1)) <= kExact && std::abs(r(0, 2)) <= kExact &&
         std::abs(r(1, 0)) <= kExact && std::abs(r(2, 0)) <= kExact && std::abs(r(1, 1) - r(2, 2)) <= kExact &&
         std::abs(r(1, 2) + r(2, 1)) <= kExact;
}

}  // namespace

KinematicTree::KinematicTree(const std::vector<Joint>& joints, const std::vector<int>& parents,
                             double small_angle_tol)
    : small_angle_tol_(small_angle_tol) {
  if (joints.size() != parents.size()) throw std::invalid_argument("One parent index per joint is required");
  links_.reserve(joints.size());
  paths_.reserve(joints.size());
  for (size_t i = 0; i < joints.size(); ++i) {
    const Joint& joint = joints[i];
    const int parent = parents[i];
    if (parent < -1 || parent >= static_cast<int>(i))
      throw std::invalid_argument("Parents must come before their children");
    CompiledJoint c;
    c.parent = parent;
    c.position_index = joint.dofs() > 0 ? dofs_++ : -1;
    if (joint.dofs() > 0) dof_axis_norms_.push_back(joint.type == JointType::Rotary ? joint.axis.norm() : 0.0);
    const Matrix3 base_rotation = rotationMatrix(joint.base.rotation_vector, small_angle_tol);
    c.rotation = joint.type == JointType::Rotary
                     ? base_rotation
                     : Matrix3(base_rotation * rotationMatrix(joint.relative.rotation_vector, small_angle_tol));
    c.turn = isIdentity(c.rotation) ? Turn::Identity : isAboutX(c.rotation) ? Turn::AboutX : Turn::General;
    c.offset = joint.type == JointType::Linear ? joint.base.position
                                               : Vector3(base_rotation * joint.relative.position + joint.base.position);
    c.axis_norm = joint.axis.norm();
    c.unit_axis = c.axis_norm > 0.0 ? Vector3(joint.axis / c.axis_norm) : Vector3::UnitZ();
    c.base_axis = base_rotation * joint.axis;
    const double repeated[5] = {c.offset.x(), c.offset.y(), c.offset.z(), 0.5 * (c.rotation(1, 1) + c.rotation(2, 2)),
                                0.5 * (c.rotation(2, 1) - c.rotation(1, 2))};
    for (int k = 0; k < 5; ++k) std::fill_n(c.lanes[k], 4, repeated[k]);
    c.motion = joint.type == JointType::Fixed    ? Motion::Fixed
               : joint.type == JointType::Linear ? Motion::Linear
               : c.unit_axis == Vector3::UnitZ() ? Motion::RotaryZ
                                                 : Motion::RotaryAxis;
    links_.push_back(c);
    const std::vector<int>* above = parent < 0 ? nullptr : &paths_[static_cast<size_t>(parent)];
    std::vector<int> path;
    if (!above || (!above->empty() && above->size() < kStoredPathDepth)) {
      if (above) path = *above;
      path.push_back(static_cast<int>(i));
    }
    paths_.push_back(std::move(path));
  }
}

void KinematicTree::setJoint(size_t link, const Joint& joint) {
  CompiledJoint& target = links_.at(link);
  if ((joint.dofs() > 0) != (target.position_index >= 0))
    throw std::invalid_argument("The new joint must take as many positions as the old one");
  // Compiled alone as the constructor compiles every joint, then put in the old one's place.
  const KinematicTree single({joint}, {-1}, small_angle_tol_);
  CompiledJoint compiled = single.links_.front();
  compiled.parent = target.parent;
  compiled.position_index = target.position_index;
  target = compiled;
  if (target.position_index >= 0)
    dof_axis_norms_[static_cast<size_t>(target.position_index)] = single.dof_axis_norms_.front();
}

// The walk down the tree. The sines and cosines of all joints come first, four at a time and
// off the chain of dependent products; the frame then lives in four-lane columns (x, y, z, 0) and
// (t, 1), so composing a link is a few whole-column multiply-adds. Everything here is inlined into
// the two entry points of each build.
struct KinematicWalk {
  using Joint = KinematicTree::CompiledJoint;
  using Motion = KinematicTree::Motion;
  using Turn = KinematicTree::Turn;

  // Positions per batch of sines and cosines: a longer tree is done in pieces, with no allocation.
  static constexpr Eigen::Index kBatch = 64;

  struct Columns {
    Lanes4 x, y, z, t;
  };

  // The sines and cosines of the angles of positions [begin, end), the batch a walk is in.
  struct Trig {
    alignas(32) double sin[kBatch];  // kBatch is a multiple of 8: fill() writes whole eights
    alignas(32) double cos[kBatch];
    Eigen::Index begin = 0, end = 0;
  };

  static constexpr LaneBits4 kSignBit = {1ull << 63, 1ull << 63, 1ull << 63, 1ull << 63};

  static HALVORN_INLINE void load(const Transform& transform, Columns& f) {
    // The bottom row made (0, 0, 0, 1), so that junk there (a denormal, a NaN) cannot slow the
    // arithmetic; by masks, as writing single lanes would keep f in memory.
    constexpr LaneBits4 kXyz = {~0ull, ~0ull, ~0ull, 0};
    constexpr LaneBits4 kOne = {0, 0, 0, 0x3ff0000000000000ull};
    const double* m = transform.matrix().data();
    Lanes4 x, y, z, t;
    std::memcpy(&x, m, sizeof x);
    std::memcpy(&y, m + 4, sizeof y);
    std::memcpy(&z, m + 8, sizeof z);
    std::memcpy(&t, m + 12, sizeof t);
    f.x = (Lanes4)((LaneBits4)x & kXyz);
    f.y = (Lanes4)((LaneBits4)y & kXyz);
    f.z = (Lanes4)((LaneBits4)z & kXyz);
    f.t = (Lanes4)(((LaneBits4)t & kXyz) | kOne);
  }

  static HALVORN_INLINE void store(const Columns& f, Transform& transform) {
    double* m = transform.matrix().data();
    std::memcpy(m, &f.x, sizeof f.x);
    std::memcpy(m + 4, &f.y, sizeof f.y);
    std::memcpy(m + 8, &f.z, sizeof f.z);
    std::memcpy(m + 12, &f.t, sizeof f.t);
    m[3] = m[7] = m[11] = 0.0;  // exact even where a non-finite position spread into the padding
    m[15] = 1.0;
  }

  // The angles of positions [i, i + 4) of a batch of `count`, as sinCos4 takes them: whole-lane
  // loads where four positions remain, the last few gathered in registers (four narrow stores
  // read back as one wide load would stall), zero past the end. An angle no larger than the
  // tolerance turns by its magnitude (about +z, which compose() sees to), as Pose reads such a
  // rotation vector.
  static HALVORN_INLINE void loadAngles(const double* positions, const double* norms, Eigen::Index i,
                                        Eigen::Index count, double tol, Lanes4& angle) {
    Lanes4 position = {}, norm = {};
    if (i + 4 <= count) {
      std::memcpy(&position, positions + i, sizeof position);
      std::memcpy(&norm, norms + i, sizeof norm);
    } else if (i < count) {
      const Eigen::Index n = count - i;
      position = Lanes4{positions[i], n > 1 ? positions[i + 1] : 0.0, n > 2 ? positions[i + 2] : 0.0, 0.0};
      norm = Lanes4{norms[i], n > 1 ? norms[i + 1] : 0.0, n > 2 ? norms[i + 2] : 0.0, 0.0};
    }
    const Lanes4 raw = position * norm;
    const Lanes4 magnitude = (Lanes4)((LaneBits4)raw & ~kSignBit);
    angle = magnitude <= tol ? magnitude : raw;
  }

  // Fills trig for the batch that holds position `index`, eight lanes at a time so that the two
  // halves share the polynomials' constants and run side by side.
  static HALVORN_INLINE void fill(const KinematicTree& tree, const Eigen::Ref<const Eigen::VectorXd>& q,
                                  Eigen::Index index, Trig& trig) {
    trig.begin = index - index % kBatch;
    trig.end = std::min(trig.begin + kBatch, tree.dofs_);
    const Eigen::Index count = trig.end - trig.begin;
    const double* norms = tree.dof_axis_norms_.data() + trig.begin;
    const double* positions = q.data() + trig.begin;
    for (Eigen::Index i = 0; i < count; i += 8) {
      Lanes4 a0, a1, s0, c0, s1, c1;
      loadAngles(positions, norms, i, count, tree.small_angle_tol_, a0);
      loadAngles(positions, norms, i + 4, count, tree.small_angle_tol_, a1);
      LaneBits4 unreducible = {};
      markUnreducible(a0, unreducible);
      markUnreducible(a1, unreducible);
      if (__builtin_expect(!anyLane(unreducible), 1)) {
        sinCos4Reducible(a0, s0, c0);
        sinCos4Reducible(a1, s1, c1);
      } else {
        sinCos4(a0, s0, c0);
        sinCos4(a1, s1, c1);
      }
      std::memcpy(trig.sin + i, &s0, sizeof s0);
      std::memcpy(trig.cos + i, &c0, sizeof c0);
      std::memcpy(trig.sin + i + 4, &s1, sizeof s1);
      std::memcpy(trig.cos + i + 4, &c1, sizeof c1);
    }
  }

  // The same for a walk that leaves the first batch: in the generic build, out of the hot loop.
  static __attribute__((noinline)) void refill(const KinematicTree& tree, const Eigen::Ref<const Eigen::VectorXd>& q,
                                               Eigen::Index index, Trig& trig) {
    fill(tree, q, index, trig);
  }

  // (x, y, z) <- (x, y, z) * m for a constant rotation m.
  static HALVORN_INLINE void multiply(Columns& f, const Matrix3& m) {
    const Lanes4 x = f.x * m(0, 0) + f.y * m(1, 0) + f.z * m(2, 0);
    const Lanes4 y = f.x * m(0, 1) + f.y * m(1, 1) + f.z * m(2, 1);
    const Lanes4 z = f.x * m(0, 2) + f.y * m(1, 2) + f.z * m(2, 2);
    f.x = x;
    f.y = y;
    f.z = z;
  }

  // One of a joint's constants in four lanes, read as the operand of the multiply that uses it.
  static HALVORN_INLINE void lanesOf(const Joint& joint, int k, Lanes4& v) {
    std::memcpy(&v, joint.lanes[k], sizeof v);
  }
  enum { kOffsetX, kOffsetY, kOffsetZ, kCosX, kSinX };

  static HALVORN_INLINE void rotate(const Joint& joint, Columns& f) {
    if (joint.turn == Turn::Identity) return;
    if (joint.turn == Turn::AboutX) {
      Lanes4 c, s;
      lanesOf(joint, kCosX, c);
      lanesOf(joint, kSinX, s);
      const Lanes4 y = f.y * c + f.z * s;
      f.z = f.z * c - f.y * s;
      f.y = y;
      return;
    }
    multiply(f, joint.rotation);
  }

  // The step is summed apart from t, so that t's own chain down the tree is one addition per link.
  static HALVORN_INLINE void translate(Columns& f, const Vector3& offset) {
    f.t = f.t + (f.x * offset.x() + f.y * offset.y() + f.z * offset.z());
  }
  static HALVORN_INLINE void translate(Columns& f, const Joint& joint) {
    Lanes4 x, y, z;
    lanesOf(joint, kOffsetX, x);
    lanesOf(joint, kOffsetY, y);
    lanesOf(joint, kOffsetZ, z);
    f.t = f.t + (f.x * x + f.y * y + f.z * z);
  }

  // Composes one link's joint onto f, the frame of its parent. kOneBatch: every position is in
  // the batch trig already holds, the common case (up to kBatch positions).
  template <bool kOneBatch>
  static HALVORN_INLINE void compose(const KinematicTree& tree, const Joint& joint,
                                     const Eigen::Ref<const Eigen::VectorXd>& q, Trig& trig, Columns& f) {
    if (joint.motion == Motion::Linear) {
      translate(f, joint.offset + q[joint.position_index] * joint.base_axis);
      rotate(joint, f);
      return;
    }
    translate(f, joint);
    rotate(joint, f);
    if (joint.motion == Motion::Fixed) return;
    const Eigen::Index index = joint.position_index;
    if (!kOneBatch && index >= trig.end) refill(tree, q, index, trig);
    const double s = trig.sin[index - trig.begin], c = trig.cos[index - trig.begin];
    if (joint.motion == Motion::RotaryZ ||
        std::abs(q[index] * joint.axis_norm) <= tree.small_angle_tol_) {
      const Lanes4 s4 = {s, s, s, s}, c4 = {c, c, c, c};
      const Lanes4 x = f.x * c4 + f.y * s4;
      f.y = f.y * c4 - f.x * s4;
      f.x = x;
      return;
    }
    const Vector3& u = joint.unit_axis;
    const double k = 1.0 - c;
    Matrix3 motion;
    motion << c + u.x() * u.x() * k, u.x() * u.y() * k - u.z() * s, u.x() * u.z() * k + u.y() * s,
        u.y() * u.x() * k + u.z() * s, c + u.y() * u.y() * k, u.y() * u.z() * k - u.x() * s,
        u.z() * u.x() * k - u.y() * s, u.z() * u.y() * k + u.x() * s, c + u.z() * u.z() * k;
    multiply(f, motion);
  }

  static HALVORN_INLINE void frames(const KinematicTree& tree, const Eigen::Ref<const Eigen::VectorXd>& q,
                                    const Transform& root, std::vector<Transform>& out) {
    Trig trig;
    fill(tree, q, 0, trig);
    Columns f;
    load(root, f);
    for (size_t i = 0; i < tree.links_.size(); ++i) {
      const Joint& joint = tree.links_[i];
      // A serial chain keeps its frame in registers; a branch reloads its parent's.
      if (joint.parent < 0) load(root, f);
      else if (static_cast<size_t>(joint.parent) + 1 != i) load(out[static_cast<size_t>(joint.parent)], f);
      compose<false>(tree, joint, q, trig, f);
      store(f, out[i]);
    }
  }

  static HALVORN_INLINE Transform frame(const KinematicTree& tree, size_t link,
                                        const Eigen::Ref<const Eigen::VectorXd>& q, const Transform& root) {
    Trig trig;
    fill(tree, q, 0, trig);
    Columns f;
    load(root, f);
    // Paths of links up to kStoredPathDepth deep are kept; deeper ones are gathered upwards here,
    // as keeping them all would take memory quadratic in the depth of a long line of links.
    const std::vector<int>& stored = tree.paths_[link];
    std::vector<int> gathered;
    if (stored.empty()) {
      for (int i = static_cast<int>(link); i >= 0; i = tree.links_[static_cast<size_t>(i)].parent) gathered.push_back(i);
      std::reverse(gathered.begin(), gathered.end());
    }
    const int* path = stored.empty() ? gathered.data() : stored.data();
    const size_t depth = stored.empty() ? gathered.size() : stored.size();
    size_t k = 0;
    if (tree.dofs_ <= kBatch) {
      for (k = 0; k < depth; ++k) compose<true>(tree, tree.links_[static_cast<size_t>(path[k])], q, trig, f);
    } else {
      for (k = 0; k < depth; ++k) compose<false>(tree, tree.links_[static_cast<size_t>(path[k])], q, trig, f);
    }
    Transform out;
    store(f, out);
    return out;
  }

  static void framesGeneric(const KinematicTree& tree, const Eigen::Ref<const Eigen::VectorXd>& q,
                            const Transform& root, std::vector<Transform>& out) {
    frames(tree, q, root, out);
  }
  static Transform frameGeneric(const KinematicTree& tree, size_t link, const Eigen::Ref<const Eigen::VectorXd>& q,
                                const Transform& root) {
    return frame(tree, link, q, root);
  }
  // The same text for machines with AVX2 and FMA: one register per column, and fused
  // multiply-adds that shorten the chain of dependent products down the tree.
  HALVORN_AVX2_BUILD static void framesAvx2(const KinematicTree& tree, const Eigen::Ref<const Eigen::VectorXd>& q,
                                      const Transform& root, std::vector<Transform>& out) {
    frames(tree, q, root, out);
  }
  HALVORN_AVX2_BUILD static Transform frameAvx2(const KinematicTree& tree, size_t link,
                                          const Eigen::Ref<const Eigen::VectorXd>& q, const Transform& root) {
    return frame(tree, link, q, root);
  }
};

void KinematicTree::frames(const Eigen::Ref<const Eigen::VectorXd>& q, const Transform& root,
                           std::vector<Transform>& out) const {
  if (q.size() != dofs_) throw std::invalid_argument("Expected one position per moving joint");
  out.resize(links_.size());
  if (runsAvx2Code()) KinematicWalk::framesAvx2(*this, q, root, out);
  else KinematicWalk::framesGeneric(*this, q, root, out);
}

Transform KinematicTree::frame(size_t link, const Eigen::Ref<const Eigen::VectorXd>& q, const Transform& root) const {
  if (q.size() != dofs_) throw std::invalid_argument("Expected one position per moving joint");
  if (link >= links_.size()) throw std::out_of_range("No such link");
  return runsAvx2Code() ? KinematicWalk::frameAvx2(*this, link, q, root)
                              : KinematicWalk::frameGeneric(*this, link, q, root);
}

}  // namespace halvorn::core
