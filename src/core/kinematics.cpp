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

// A quarter turn about x, by +pi/2 (sign 1) or -pi/2 (sign -1): the twist's cosine counts as 0.
bool isQuarterX(const Matrix3& r, double sign) {
  return std::abs(r(0, 0) - 1.0) <= kExact && std::abs(r(0, 1)) <= kExact && std::abs(r(0, 2)) <= kExact &&
         std::abs(r(1, 0)) <= kExact && std::abs(r(2, 0)) <= kExact && std::abs(r(1, 1)) <= kExact &&
         std::abs(r(2, 2)) <= kExact && std::abs(r(2, 1) - sign) <= kExact && std::abs(r(1, 2) + sign) <= kExact;
}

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
    if (joint.type == JointType::Rotary && joint.axis.norm() != 1.0) ++scaled_axes_;
    const Matrix3 base_rotation = rotationMatrix(joint.base.rotation_vector, small_angle_tol);
    c.rotation = joint.type == JointType::Rotary
                     ? base_rotation
                     : Matrix3(base_rotation * rotationMatrix(joint.relative.rotation_vector, small_angle_tol));
    c.turn = isIdentity(c.rotation)           ? Turn::Identity
             : isQuarterX(c.rotation, 1.0)    ? Turn::QuarterX
             : isQuarterX(c.rotation, -1.0)   ? Turn::MinusQuarterX
             : isAboutX(c.rotation)           ? Turn::AboutX
                                              : Turn::General;
    c.offset = joint.type == JointType::Linear ? joint.base.position
                                               : Vector3(base_rotation * joint.relative.position + joint.base.position);
    c.axis_norm = joint.axis.norm();
    c.unit_axis = c.axis_norm > 0.0 ? Vector3(joint.axis / c.axis_norm) : Vector3::UnitZ();
    c.base_axis = base_rotation * joint.axis;
    const double cos_x = 0.5 * (c.rotation(1, 1) + c.rotation(2, 2)), sin_x = 0.5 * (c.rotation(2, 1) - c.rotation(1, 2));
    const double repeated[6] = {c.offset.x(), c.offset.y(), c.offset.z(), cos_x, sin_x, -sin_x};
    for (int k = 0; k < 6; ++k) std::fill_n(c.lanes[k], 4, repeated[k]);
    c.motion = joint.type == JointType::Fixed    ? Motion::Fixed
               : joint.type == JointType::Linear ? Motion::Linear
               : c.unit_axis == Vector3::UnitZ() ? Motion::RotaryZ
                                                 : Motion::RotaryAxis;
    const int nonzero = (c.offset.array() != 0.0).count();
    c.shift = nonzero == 0                ? Shift::None
              : nonzero > 1              ? Shift::General
              : c.offset.x() != 0.0      ? Shift::X
              : c.offset.y() != 0.0      ? Shift::Y
                                         : Shift::Z;
    c.step = stepOf(c.motion, c.turn, c.shift);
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
  const bool was_scaled =
      (target.motion == Motion::RotaryZ || target.motion == Motion::RotaryAxis) && target.axis_norm != 1.0;
  target = compiled;
  if (target.position_index >= 0)
    dof_axis_norms_[static_cast<size_t>(target.position_index)] = single.dof_axis_norms_.front();
  scaled_axes_ = scaled_axes_ - (was_scaled ? 1 : 0) + single.scaled_axes_;
}

// The walk down the tree. The sines and cosines of all joints come first, eight at a time and
// off the chain of dependent products; the frame then lives in four-lane columns (x, y, z, 0) and
// (t, 1), so composing a link is a few whole-column multiply-adds. Everything here is inlined
// into the two entry points of each build.
struct KinematicWalk {
  using Joint = KinematicTree::CompiledJoint;
  using Motion = KinematicTree::Motion;
  using Turn = KinematicTree::Turn;
  using Shift = KinematicTree::Shift;

  struct Columns {
    Lanes4 x, y, z, t;
  };

  // Positions per batch of sines and cosines: a longer tree is done in pieces, with no allocation.
  static constexpr Eigen::Index kBatch = 64;

  // Trees of up to this many positions take two groups of four, filled without a loop.
  static constexpr Eigen::Index kSmall = 8;

  // The sines and cosines of the angles of positions [begin, end), the batch a walk is in.
  template <Eigen::Index kCapacity>
  struct TrigTable {
    double sin[kCapacity];  // a multiple of 4: fills write whole groups of four
    double cos[kCapacity];
    Eigen::Index begin = 0, end = 0;
    // Some angle or some entry of the root is not finite (or an angle is past the inlined
    // reduction): the walk then multiplies by every entry of each offset, zero or not, so that
    // non-finite numbers spread exactly as through a full matrix product.
    bool strict = false;
    // Where position `index` is in the table (the small table always starts at position 0).
    Eigen::Index at(Eigen::Index index) const { return kCapacity == kSmall ? index : index - begin; }
  };
  using Trig = TrigTable<kBatch>;
  using SmallTrig = TrigTable<kSmall>;

  static constexpr LaneBits4 kSignBit = {1ull << 63, 1ull << 63, 1ull << 63, 1ull << 63};

  // Four doubles read as two halves: a caller that has just written them, two at a time as
  // generic x86-64 code does, hands them on through the store buffer, where one whole-width read
  // of two narrower writes would wait for both to reach the cache.
  static HALVORN_INLINE void loadHalves(const double* p, Lanes4& v) {
    Lanes2 lo, hi;
    std::memcpy(&lo, p, sizeof lo);
    std::memcpy(&hi, p + 2, sizeof hi);
#if defined(__clang__) || __GNUC__ >= 12
    v = __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
#else
    v = Lanes4{lo[0], lo[1], hi[0], hi[1]};
#endif
  }

  static HALVORN_INLINE void load(const Transform& transform, Columns& f) {
    // The bottom row made (0, 0, 0, 1), so that junk there (a denormal, a NaN) cannot slow the
    // arithmetic; by masks, as writing single lanes would keep f in memory.
    constexpr LaneBits4 kXyz = {~0ull, ~0ull, ~0ull, 0};
    constexpr LaneBits4 kOne = {0, 0, 0, 0x3ff0000000000000ull};
    const double* m = transform.matrix().data();
    Lanes4 x, y, z, t;
    loadHalves(m, x);
    loadHalves(m + 4, y);
    loadHalves(m + 8, z);
    loadHalves(m + 12, t);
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

  // Whether some entry of a loaded frame is not finite (or so large that their sum overflows).
  static HALVORN_INLINE bool notFinite(const Columns& f) {
    const Lanes4 sum = (f.x + f.y) + (f.z + f.t);
    return anyLane((LaneBits4)(sum - sum != 0.0));
  }

  // The angles of positions [i, i + 4) of `count`, as sinCos4 takes them: whole-lane loads where
  // four positions remain, the last few gathered in registers (four narrow stores read back as
  // one wide load would stall), zero past the end. An angle no larger than the tolerance turns by
  // its magnitude (about +z, which compose() sees to), as Pose reads such a rotation vector.
  static HALVORN_INLINE void loadAngles(const double* positions, const double* norms, bool unit_axes, Eigen::Index i,
                                        Eigen::Index count, double tol, Lanes4& angle) {
    Lanes4 position = {}, norm = {};
    if (i + 4 <= count) {
      loadHalves(positions + i, position);
      std::memcpy(&norm, norms + i, sizeof norm);
    } else if (i < count) {
      const Eigen::Index n = count - i;
      position = Lanes4{positions[i], n > 1 ? positions[i + 1] : 0.0, n > 2 ? positions[i + 2] : 0.0, 0.0};
      norm = Lanes4{norms[i], n > 1 ? norms[i + 1] : 0.0, n > 2 ? norms[i + 2] : 0.0, 0.0};
    }
    // With unit axes a position is its angle (a linear joint's sine and cosine go unused).
    const Lanes4 raw = unit_axes ? position : position * norm;
    const Lanes4 magnitude = (Lanes4)((LaneBits4)raw & ~kSignBit);
    angle = magnitude <= tol ? magnitude : raw;
  }

  // Where the group of four positions that covers position k of a batch of `count` starts: at k,
  // or, where fewer than four remain, four before the batch's end (repeating some positions, to
  // the same numbers) so that the group is still one whole load and one whole store.
  static HALVORN_INLINE Eigen::Index groupStart(Eigen::Index k, Eigen::Index count) {
    return k + 4 <= count || count < 4 ? k : count - 4;
  }

  template <class T>
  static HALVORN_INLINE void store(const Lanes4& s, const Lanes4& c, Eigen::Index at, T& trig) {
    std::memcpy(trig.sin + at, &s, sizeof s);
    std::memcpy(trig.cos + at, &c, sizeof c);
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
    const double tol = tree.small_angle_tol_;
    const bool unit_axes = tree.scaled_axes_ == 0;
    for (Eigen::Index i = 0; i < count; i += 8) {
      Lanes4 a0, s0, c0;
      const Eigen::Index g0 = groupStart(i, count);
      loadAngles(positions, norms, unit_axes, g0, count, tol, a0);
      LaneBits4 unreducible = {};
      markUnreducible(a0, unreducible);
      if (i + 4 >= count) {
        if (__builtin_expect(!anyLane(unreducible), 1)) {
          sinCos4Reducible(a0, s0, c0);
        } else {
          sinCos4(a0, s0, c0);
          trig.strict = true;
        }
        store(s0, c0, g0, trig);
        break;
      }
      Lanes4 a1, s1, c1;
      const Eigen::Index g1 = groupStart(i + 4, count);
      loadAngles(positions, norms, unit_axes, g1, count, tol, a1);
      markUnreducible(a1, unreducible);
      if (__builtin_expect(!anyLane(unreducible), 1)) {
        sinCos4Reducible(a0, s0, c0);
        sinCos4Reducible(a1, s1, c1);
      } else {
        sinCos4(a0, s0, c0);
        sinCos4(a1, s1, c1);
        trig.strict = true;
      }
      store(s0, c0, g0, trig);
      store(s1, c1, g1, trig);
    }
  }

  // fill() for a tree of at most kSmall positions: the first four, then the last four.
  static HALVORN_INLINE void fill(const KinematicTree& tree, const Eigen::Ref<const Eigen::VectorXd>& q,
                                  SmallTrig& trig) {
    const Eigen::Index count = tree.dofs_;
    const double* norms = tree.dof_axis_norms_.data();
    const double* positions = q.data();
    const double tol = tree.small_angle_tol_;
    const bool unit_axes = tree.scaled_axes_ == 0;
    trig.begin = 0;
    trig.end = count;
    Lanes4 a0, s0, c0;
    loadAngles(positions, norms, unit_axes, 0, count, tol, a0);
    LaneBits4 unreducible = {};
    markUnreducible(a0, unreducible);
    if (count <= 4) {
      if (__builtin_expect(!anyLane(unreducible), 1)) {
        sinCos4Reducible(a0, s0, c0);
      } else {
        sinCos4(a0, s0, c0);
        trig.strict = true;
      }
      store(s0, c0, 0, trig);
      return;
    }
    Lanes4 a1, s1, c1;
    loadAngles(positions, norms, unit_axes, count - 4, count, tol, a1);
    markUnreducible(a1, unreducible);
    if (__builtin_expect(!anyLane(unreducible), 1)) {
      sinCos4Reducible(a0, s0, c0);
      sinCos4Reducible(a1, s1, c1);
    } else {
      sinCos4(a0, s0, c0);
      sinCos4(a1, s1, c1);
      trig.strict = true;
    }
    store(s0, c0, 0, trig);
    store(s1, c1, count - 4, trig);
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
  enum { kOffsetX, kOffsetY, kOffsetZ, kCosX, kSinX, kMinusSinX };

  static HALVORN_INLINE void turnX(const Joint& joint, Columns& f) {
    Lanes4 c, s, minus_s;
    lanesOf(joint, kCosX, c);
    lanesOf(joint, kSinX, s);
    lanesOf(joint, kMinusSinX, minus_s);
    // y is the column that a turn about z changed last, z one that waited: y's products go into
    // the multiply-adds (the compiler fuses the left product of a sum), so that both new columns
    // wait for y by one multiply-add only.
    const Lanes4 y = f.y * c + f.z * s;
    f.z = f.y * minus_s + f.z * c;
    f.y = y;
  }

  // A quarter turn about x: the columns y and z swap, one changing sign.
  template <Turn kTurn>
  static HALVORN_INLINE void quarterX(Columns& f) {
    const Lanes4 y = f.y;
    if (kTurn == Turn::QuarterX) {
      f.y = f.z;
      f.z = -y;
    } else {
      f.y = -f.z;
      f.z = y;
    }
  }

  // kStrict: quarter turns mix the columns as any turn about x does (by a cosine of 6e-17), so
  // that a non-finite column reaches the other one as it always did.
  template <bool kStrict>
  static HALVORN_INLINE void rotate(const Joint& joint, Columns& f) {
    switch (joint.turn) {
      case Turn::Identity: return;
      case Turn::AboutX: turnX(joint, f); return;
      case Turn::QuarterX: kStrict ? turnX(joint, f) : quarterX<Turn::QuarterX>(f); return;
      case Turn::MinusQuarterX: kStrict ? turnX(joint, f) : quarterX<Turn::MinusQuarterX>(f); return;
      default: multiply(f, joint.rotation);
    }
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
  // The same skipping the offset's zero entries, for frames that are finite (!Trig::strict).
  template <Shift kShift>
  static HALVORN_INLINE void translate(Columns& f, const Joint& joint) {
    Lanes4 o;
    switch (kShift) {
      case Shift::None: return;
      case Shift::X: lanesOf(joint, kOffsetX, o); f.t = f.x * o + f.t; return;
      case Shift::Y: lanesOf(joint, kOffsetY, o); f.t = f.y * o + f.t; return;
      case Shift::Z: lanesOf(joint, kOffsetZ, o); f.t = f.z * o + f.t; return;
      default: translate(f, joint);
    }
  }

  // f <- f * Rz(angle) for the angle of position `index`, its sine and cosine broadcast straight
  // from the table. y, just turned about x or as late as x, goes into the multiply-adds.
  template <class T>
  static HALVORN_INLINE void turnZ(const T& trig, Eigen::Index index, Columns& f) {
    const double* sine = trig.sin + trig.at(index);
    const double* cosine = trig.cos + trig.at(index);
    const Lanes4 s4 = {*sine, *sine, *sine, *sine}, c4 = {*cosine, *cosine, *cosine, *cosine};
    const Lanes4 x = f.y * s4 + f.x * c4;
    f.y = f.y * c4 - f.x * s4;
    f.x = x;
  }

  // One link of the kinds that chains are made of, with everything about it known here.
  template <bool kStrict, Motion kMotion, Turn kTurn, Shift kShift, class T>
  static HALVORN_INLINE void composeStep(const Joint& joint, const T& trig, Columns& f) {
    constexpr bool kQuarter = kTurn == Turn::QuarterX || kTurn == Turn::MinusQuarterX;
    translate<kStrict ? Shift::General : kShift>(f, joint);
    if (kTurn == Turn::AboutX || (kQuarter && kStrict)) turnX(joint, f);
    if (kQuarter && !kStrict) quarterX<kTurn>(f);
    if (kMotion == Motion::RotaryZ) turnZ(trig, joint.position_index, f);
  }

  // Linear joints, rotary joints about other axes and full constant rotations.
  template <bool kStrict, class T>
  static HALVORN_INLINE void composeOther(const KinematicTree& tree, const Joint& joint,
                                          const Eigen::Ref<const Eigen::VectorXd>& q, const T& trig, Columns& f) {
    if (joint.motion == Motion::Linear) {
      translate(f, joint.offset + q[joint.position_index] * joint.base_axis);
      rotate<kStrict>(joint, f);
      return;
    }
    translate(f, joint);
    rotate<kStrict>(joint, f);
    if (joint.motion == Motion::Fixed) return;
    const Eigen::Index index = joint.position_index;
    if (joint.motion == Motion::RotaryZ || std::abs(q[index] * joint.axis_norm) <= tree.small_angle_tol_) {
      turnZ(trig, index, f);
      return;
    }
    const double s = trig.sin[trig.at(index)], c = trig.cos[trig.at(index)];
    const Vector3& u = joint.unit_axis;
    const double k = 1.0 - c;
    Matrix3 motion;
    motion << c + u.x() * u.x() * k, u.x() * u.y() * k - u.z() * s, u.x() * u.z() * k + u.y() * s,
        u.y() * u.x() * k + u.z() * s, c + u.y() * u.y() * k, u.y() * u.z() * k - u.x() * s,
        u.z() * u.x() * k - u.y() * s, u.z() * u.y() * k + u.x() * s, c + u.z() * u.z() * k;
    multiply(f, motion);
  }

  // Composes one link's joint onto f, the frame of its parent; trig holds the joint's position.
  template <bool kStrict, class T>
  static HALVORN_INLINE void compose(const KinematicTree& tree, const Joint& joint,
                                     const Eigen::Ref<const Eigen::VectorXd>& q, const T& trig, Columns& f) {
    // One jump per link: fixed joints and turns about z, after a constant turn about x or none.
#define HALVORN_STEP(motion, turn, shift)                                     \
  case KinematicTree::stepOf(Motion::motion, Turn::turn, Shift::shift):      \
    composeStep<kStrict, Motion::motion, Turn::turn, Shift::shift>(joint, trig, f);     \
    return;
#define HALVORN_STEPS(motion, turn)                                                          \
  HALVORN_STEP(motion, turn, None)                                                           \
  HALVORN_STEP(motion, turn, X) HALVORN_STEP(motion, turn, Y) HALVORN_STEP(motion, turn, Z) \
  HALVORN_STEP(motion, turn, General)
    // Every step is below stepOf(RotaryAxis, General, General) + 1: no bound to check.
    if (joint.step > KinematicTree::stepOf(Motion::RotaryAxis, Turn::General, Shift::General)) __builtin_unreachable();
    switch (joint.step) {
      HALVORN_STEPS(Fixed, Identity)
      HALVORN_STEPS(Fixed, AboutX)
      HALVORN_STEPS(Fixed, QuarterX)
      HALVORN_STEPS(Fixed, MinusQuarterX)
      HALVORN_STEPS(RotaryZ, Identity)
      HALVORN_STEPS(RotaryZ, AboutX)
      HALVORN_STEPS(RotaryZ, QuarterX)
      HALVORN_STEPS(RotaryZ, MinusQuarterX)
      default:
        composeOther<kStrict>(tree, joint, q, trig, f);
    }
#undef HALVORN_STEPS
#undef HALVORN_STEP
  }

  // Past the first batch: the batch that holds the joint's position (never in the hot loop of a
  // tree of up to kBatch positions).
  static HALVORN_INLINE void reach(const KinematicTree& tree, const Joint& joint,
                                   const Eigen::Ref<const Eigen::VectorXd>& q, Trig& trig) {
    if (joint.position_index >= trig.end) refill(tree, q, joint.position_index, trig);
  }

  template <bool kOneBatch, bool kStrict>
  static HALVORN_INLINE void walkAll(const KinematicTree& tree, const Eigen::Ref<const Eigen::VectorXd>& q,
                                     const Transform& root, Trig& trig, std::vector<Transform>& out) {
    Columns f;
    load(root, f);
    for (size_t i = 0; i < tree.links_.size(); ++i) {
      const Joint& joint = tree.links_[i];
      // A serial chain keeps its frame in registers; a branch reloads its parent's.
      if (joint.parent < 0) load(root, f);
      else if (static_cast<size_t>(joint.parent) + 1 != i) load(out[static_cast<size_t>(joint.parent)], f);
      if constexpr (!kOneBatch) reach(tree, joint, q, trig);
      compose<kStrict>(tree, joint, q, trig, f);
      store(f, out[i]);
    }
  }

  static HALVORN_INLINE void frames(const KinematicTree& tree, const Eigen::Ref<const Eigen::VectorXd>& q,
                                    const Transform& root, std::vector<Transform>& out) {
    Trig trig;
    fill(tree, q, 0, trig);
    Columns f;
    load(root, f);
    // Every batch after the first is worked out on the way, after links were composed: strict
    // from the start then.
    if (tree.dofs_ > kBatch) walkAll<false, true>(tree, q, root, trig, out);
    else if (__builtin_expect(!trig.strict && !notFinite(f), 1)) walkAll<true, false>(tree, q, root, trig, out);
    else walkAll<true, true>(tree, q, root, trig, out);
  }

  template <bool kOneBatch, bool kStrict, class T>
  static HALVORN_INLINE Transform walkPath(const KinematicTree& tree, const int* path, size_t depth,
                                           const Eigen::Ref<const Eigen::VectorXd>& q, T& trig,
                                           const Transform& root) {
    Columns f;
    load(root, f);
    for (size_t k = 0; k < depth; ++k) {
      const Joint& joint = tree.links_[static_cast<size_t>(path[k])];
      if constexpr (!kOneBatch) reach(tree, joint, q, trig);
      compose<kStrict>(tree, joint, q, trig, f);
    }
    Transform out;
    store(f, out);
    return out;
  }

  // Any tree, and frames that some non-finite number reaches: every batch as the walk reaches it.
  static HALVORN_INLINE Transform anyPath(const KinematicTree& tree, const int* path, size_t depth,
                                          const Eigen::Ref<const Eigen::VectorXd>& q, const Transform& root) {
    Trig trig;
    fill(tree, q, 0, trig);
    if (tree.dofs_ > kBatch) return walkPath<false, true>(tree, path, depth, q, trig, root);
    Columns f;
    load(root, f);
    if (__builtin_expect(!trig.strict && !notFinite(f), 1)) return walkPath<true, false>(tree, path, depth, q, trig, root);
    return walkPath<true, true>(tree, path, depth, q, trig, root);
  }

  // A tree of up to kSmall positions and finite numbers, the common case: in a function of its
  // own, so that nothing of the other cases competes for its registers. `other` takes the rest.
  static HALVORN_INLINE Transform smallPath(const KinematicTree& tree, const int* path, size_t depth,
                                            const Eigen::Ref<const Eigen::VectorXd>& q, const Transform& root,
                                            Transform (*other)(const KinematicTree&, const int*, size_t,
                                                               const Eigen::Ref<const Eigen::VectorXd>&,
                                                               const Transform&)) {
    SmallTrig trig;
    fill(tree, q, trig);
    Columns f;
    load(root, f);
    if (__builtin_expect(trig.strict || notFinite(f), 0)) return other(tree, path, depth, q, root);
    return walkPath<true, false>(tree, path, depth, q, trig, root);
  }

  // A link's path from the root, for links deeper than kStoredPathDepth, whose paths are not kept
  // (keeping them all would take memory quadratic in the depth of a long line of links).
  static std::vector<int> gatheredPath(const KinematicTree& tree, size_t link) {
    std::vector<int> gathered;
    for (int i = static_cast<int>(link); i >= 0; i = tree.links_[static_cast<size_t>(i)].parent) gathered.push_back(i);
    std::reverse(gathered.begin(), gathered.end());
    return gathered;
  }

  // The entry points of each build.
#define HALVORN_WALK_BUILD(suffix, attributes)                                                                  \
  attributes static void frames##suffix(const KinematicTree& tree, const Eigen::Ref<const Eigen::VectorXd>& q,   \
                                        const Transform& root, std::vector<Transform>& out) {                    \
    frames(tree, q, root, out);                                                                                \
  }                                                                                                            \
  __attribute__((noinline)) attributes static Transform anyPath##suffix(                                       \
      const KinematicTree& tree, const int* path, size_t depth, const Eigen::Ref<const Eigen::VectorXd>& q,     \
      const Transform& root) {                                                                                 \
    return anyPath(tree, path, depth, q, root);                                                                \
  }                                                                                                            \
  __attribute__((noinline)) attributes static Transform smallPath##suffix(                                     \
      const KinematicTree& tree, const int* path, size_t depth, const Eigen::Ref<const Eigen::VectorXd>& q,     \
      const Transform& root) {                                                                                 \
    return smallPath(tree, path, depth, q, root, &anyPath##suffix);                                            \
  }                                                                                                            \
  __attribute__((noinline)) attributes static Transform deepPath##suffix(                                      \
      const KinematicTree& tree, size_t link, const Eigen::Ref<const Eigen::VectorXd>& q, const Transform& root) { \
    const std::vector<int> path = gatheredPath(tree, link);                                                    \
    return anyPath##suffix(tree, path.data(), path.size(), q, root);                                           \
  }                                                                                                            \
  attributes static Transform frame##suffix(const KinematicTree& tree, size_t link,                             \
                                            const Eigen::Ref<const Eigen::VectorXd>& q, const Transform& root) { \
    const std::vector<int>& path = tree.paths_[link];                                                          \
    if (__builtin_expect(path.empty(), 0)) return deepPath##suffix(tree, link, q, root);                       \
    return tree.dofs_ <= kSmall ? smallPath##suffix(tree, path.data(), path.size(), q, root)                   \
                                : anyPath##suffix(tree, path.data(), path.size(), q, root);                    \
  }

  HALVORN_WALK_BUILD(Generic, )
  // The same text for machines with AVX2 and FMA: one register per column, and fused
  // multiply-adds that shorten the chain of dependent products down the tree.
  HALVORN_WALK_BUILD(Avx2, HALVORN_AVX2_BUILD)
#undef HALVORN_WALK_BUILD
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
