// sin and cos of one angle together, inlined: kinematics evaluates one per rotary joint per call,
// and libm's out-of-line sincos was most of the cost of a forward-kinematics pass.
#pragma once

#include <cmath>

namespace halvorn::core {

// Within about one unit in the last place of libm for |x| up to 1e5 (the reduction by pi/2 is a
// three-part Cody-Waite one); larger or non-finite angles go to libm.
inline void sinCos(double x, double& s, double& c) {
  if (!(std::abs(x) < 1e5)) {
    ::sincos(x, &s, &c);
    return;
  }
  constexpr double kTwoOverPi = 6.36619772367581382433e-01;
  constexpr double kPio2Hi = 1.57079632673412561417e+00;   // first 33 bits of pi/2
  constexpr double kPio2Mid = 6.07710050630396597660e-11;  // next 33 bits
  constexpr double kPio2Lo = 2.02226624879595063154e-21;   // the rest
  // Round to nearest by adding and subtracting 1.5 * 2^52 (nearbyint is a call without SSE4.1).
  constexpr double kRound = 6755399441055744.0;
  const double n = (x * kTwoOverPi + kRound) - kRound;
  const double r = ((x - n * kPio2Hi) - n * kPio2Mid) - n * kPio2Lo;
  const double z = r * r;
  // Minimax polynomials of sin and cos on [-pi/4, pi/4].
  const double sin_r =
      r + r * z *
              (-1.66666666666666324348e-01 +
               z * (8.33333333332248946124e-03 +
                    z * (-1.98412698298579493134e-04 +
                         z * (2.75573137070700676789e-06 + z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)))));
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  const double cos_r =
      w + (((1.0 - w) - hz) +
           z * z *
               (4.16666666666666019037e-02 +
                z * (-1.38888888888741095749e-03 +
                     z * (2.48015872894767294178e-05 +
                          z * (-2.75573143513906633035e-07 + z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11))))));
  switch (static_cast<long>(n) & 3) {
    case 0: s = sin_r; c = cos_r; break;
    case 1: s = cos_r; c = -sin_r; break;
    case 2: s = -sin_r; c = -cos_r; break;
    default: s = -cos_r; c = sin_r; break;
  }
}

}  // namespace halvorn::core
