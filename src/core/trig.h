// sin, cos and atan2 inlined: kinematics evaluates one sin/cos pair per rotary joint per call and
// the pose algebra two pairs and an atan2 per product, and libm's out-of-line calls were most of
// their cost.
#pragma once

#include <cmath>

namespace halvorn::core {

namespace trig_detail {

constexpr double kTwoOverPi = 6.36619772367581382433e-01;
constexpr double kPio2Hi = 1.57079632673412561417e+00;   // first 33 bits of pi/2
constexpr double kPio2Mid = 6.07710050630396597660e-11;  // next 33 bits
constexpr double kPio2Lo = 2.02226624879595063154e-21;   // the rest
// Round to nearest by adding and subtracting 1.5 * 2^52 (nearbyint is a call without SSE4.1); the
// low bits of the sum are then the integer itself.
constexpr double kRound = 6755399441055744.0;
// Beyond this the three-part reduction loses digits; libm takes over.
constexpr double kReducible = 1e5;

// Minimax polynomials of sin and cos on [-pi/4, pi/4], written for any type with + and *, so that
// the scalar and the four-lane forms are one text. Evaluated in Estrin's order: pairs of terms
// side by side rather than one long chain of multiply-adds. (References, not values: a four-lane
// value would change the calling convention between generic and AVX builds.)
template <typename T>
inline __attribute__((always_inline)) void sinCosPoly(const T& r, T& sin_r, T& cos_r) {
  const T z = r * r;
  const T z2 = z * z;
  const T z4 = z2 * z2;
  const T sin_p = (-1.66666666666666324348e-01 + z * 8.33333333332248946124e-03) +
                  z2 * (-1.98412698298579493134e-04 + z * 2.75573137070700676789e-06) +
                  z4 * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10);
  sin_r = r + r * z * sin_p;
  const T cos_p = (4.16666666666666019037e-02 + z * -1.38888888888741095749e-03) +
                  z2 * (2.48015872894767294178e-05 + z * -2.75573143513906633035e-07) +
                  z4 * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11);
  const T hz = 0.5 * z;
  const T w = 1.0 - hz;
  cos_r = w + (((1.0 - w) - hz) + z2 * cos_p);
}

}  // namespace trig_detail

// Within about one unit in the last place of libm for |x| up to 1e5 (the reduction by pi/2 is a
// three-part Cody-Waite one); larger or non-finite angles go to libm.
inline void sinCos(double x, double& s, double& c) {
  using namespace trig_detail;
  if (!(std::abs(x) < kReducible)) {
    ::sincos(x, &s, &c);
    return;
  }
  const double n = (x * kTwoOverPi + kRound) - kRound;
  const double r = ((x - n * kPio2Hi) - n * kPio2Mid) - n * kPio2Lo;
  double sin_r, cos_r;
  sinCosPoly(r, sin_r, cos_r);
  switch (static_cast<long>(n) & 3) {
    case 0: s = sin_r; c = cos_r; break;
    case 1: s = cos_r; c = -sin_r; break;
    case 2: s = -sin_r; c = -cos_r; break;
    default: s = -cos_r; c = sin_r; break;
  }
}

// Four doubles the compiler keeps in vector registers: a pair of SSE2 registers in generic code,
// one AVX register in a function built for AVX2. Only ever used inside inlined code, so no
// function boundary sees the type.
typedef double Lanes4 __attribute__((vector_size(32)));
typedef unsigned long long LaneBits4 __attribute__((vector_size(32)));
typedef double Lanes2 __attribute__((vector_size(16)));  // half of Lanes4; one SSE2 register

// Whether any lane of a comparison's mask is set.
inline __attribute__((always_inline)) bool anyLane(const LaneBits4& mask) {
#if defined(__clang__)
  LaneBits4 m = mask | __builtin_shufflevector(mask, mask, 2, 3, 0, 1);
  m |= __builtin_shufflevector(m, m, 1, 0, 3, 2);
#else
  LaneBits4 m = mask | __builtin_shuffle(mask, LaneBits4{2, 3, 0, 1});
  m |= __builtin_shuffle(m, LaneBits4{1, 0, 3, 2});
#endif
  return m[0] != 0;
}

// Sets in `mask` the lanes that are too large for the inlined reduction (non-finite lanes are
// not: they give NaN, as libm does).
inline __attribute__((always_inline)) void markUnreducible(const Lanes4& x, LaneBits4& mask) {
  constexpr LaneBits4 kMagnitude = {~0ull >> 1, ~0ull >> 1, ~0ull >> 1, ~0ull >> 1};
  mask |= (LaneBits4)((Lanes4)((LaneBits4)x & kMagnitude) >= trig_detail::kReducible);
}

// sinCos of four angles at once, the same arithmetic lane by lane, for lanes that
// markUnreducible() leaves unmarked.
inline __attribute__((always_inline)) void sinCos4Reducible(const Lanes4& x, Lanes4& s, Lanes4& c) {
  using namespace trig_detail;
  const Lanes4 shifted = x * kTwoOverPi + kRound;
  const Lanes4 n = shifted - kRound;
  const Lanes4 r = ((x - n * kPio2Hi) - n * kPio2Mid) - n * kPio2Lo;
  Lanes4 sin_r, cos_r;
  sinCosPoly(r, sin_r, cos_r);
  const LaneBits4 quadrant = (LaneBits4)shifted;
  // Odd quadrants swap sine and cosine; the sign of each follows from the quadrant's bits.
  const auto swap = (quadrant & 1) != 0;
  const LaneBits4 sin_bits = (LaneBits4)(swap ? cos_r : sin_r) ^ ((quadrant & 2) << 62);
  const LaneBits4 cos_bits = (LaneBits4)(swap ? sin_r : cos_r) ^ (((quadrant + 1) & 2) << 62);
  s = (Lanes4)sin_bits;
  c = (Lanes4)cos_bits;
}

// sinCos of four angles at once; a lane out of the reducible range sends all four to the scalar form.
inline __attribute__((always_inline)) void sinCos4(const Lanes4& x, Lanes4& s, Lanes4& c) {
  LaneBits4 unreducible = {};
  markUnreducible(x, unreducible);
  if (!anyLane(unreducible)) {
    sinCos4Reducible(x, s, c);
    return;
  }
  for (int i = 0; i < 4; ++i) {
    double si, ci;
    sinCos(x[i], si, ci);
    s[i] = si;
    c[i] = ci;
  }
}

// atan2(y, x) for y >= 0 and x >= 0, not both zero, within two units in the last place of libm.
// One division: the angle is reduced to within pi/8 of 0, pi/4 or pi/2 first.
inline double atan2Nonnegative(double y, double x) {
  constexpr double kTanPi8 = 0.41421356237309503;
  constexpr double kTan3Pi8 = 2.414213562373095;
  double u, base_hi, base_lo;
  if (y <= kTanPi8 * x) {
    u = y / x;
    base_hi = 0.0;
    base_lo = 0.0;
  } else if (y <= kTan3Pi8 * x) {
    u = (y - x) / (y + x);
    base_hi = 7.853981633974483e-01;  // pi/4, and what it leaves
    base_lo = 3.061616997868383e-17;
  } else {
    u = -x / y;
    base_hi = 1.5707963267948966;  // pi/2, and what it leaves
    base_lo = 6.123233995736766e-17;
  }
  const double z = u * u;
  const double z2 = z * z;
  const double z4 = z2 * z2;
  // Minimax on |u| <= tan(pi/8) for the error relative to atan(u), in Estrin's order.
  const double p = ((-3.3333333333333265e-01 + z * 1.9999999999968768e-01) +
                    z2 * (-1.4285714281368064e-01 + z * 1.1111110828271775e-01)) +
                   z4 * ((-9.090898752563832e-02 + z * 7.69207407545882e-02) +
                         z2 * (-6.663229753041097e-02 + z * 5.848635602383372e-02)) +
                   z4 * z4 * ((-5.0421208426338585e-02 + z * 3.812621800931885e-02) + z2 * -1.7967126896973752e-02);
  return base_hi + (u + (u * z * p + base_lo));
}

}  // namespace halvorn::core
