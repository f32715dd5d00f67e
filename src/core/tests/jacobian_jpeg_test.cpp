#include <gtest/gtest.h>

#include <vector>

#include "core/jacobian.h"
#include "core/jpeg.h"

namespace halvorn::core {
namespace {

TEST(NumericalJacobian, LinearFunctionGivesItsMatrix) {
  Eigen::MatrixXd a(2, 3);
  a << 1, 2, 3, -4, 5, 0.5;
  std::vector<Eigen::VectorXd> points;
  auto f = [&](const Eigen::VectorXd& u) {
    points.push_back(u);
    return Eigen::VectorXd(a * u);
  };
  const Eigen::VectorXd u = Eigen::Vector3d(0.1, 0.2, 0.3);
  EXPECT_LT((numericalJacobian(f, u, 0.01) - a).norm(), 1e-12);
  ASSERT_EQ(points.size(), 6u);
  EXPECT_DOUBLE_EQ(points[0][0], 0.11);  // forward point of index 0 first
  EXPECT_DOUBLE_EQ(points[1][0], 0.09);
  EXPECT_DOUBLE_EQ(points[5][2], 0.29);
}

TEST(PoseJacobianColumn, DifferencesAcrossAHalfTurnOnOneSide) {
  // Forward: just short of a half turn about x; backward: the same short of it about -x, which the
  // rotation vector writes with the opposite axis.
  const double du = 1e-3, eps = 1e-4;
  PoseVector forward, backward;
  forward << 1.0, 2.0, 3.0, M_PI - eps, 0.0, 0.0;
  backward << 0.5, 2.0, 3.0, -(M_PI - eps), 0.0, 0.0;
  const PoseVector column = poseJacobianColumn(forward, backward, du);
  EXPECT_DOUBLE_EQ(column[0], 0.5 / 2.0 / du);
  // The backward sample is pi + eps about +x: the rotation moved by -2 eps.
  EXPECT_NEAR(column[3], -2.0 * eps / 2.0 / du, 1e-9);
  EXPECT_EQ(column.tail<2>(), Eigen::Vector2d::Zero());

  // Apart by less than pi: a plain difference.
  backward << 1.0, 2.0, 3.0, 0.5, 0.0, 0.0;
  forward << 1.0, 2.0, 3.0, 0.5, 3.0, 0.0;
  EXPECT_DOUBLE_EQ(poseJacobianColumn(forward, backward, du)[4], 3.0 / 2.0 / du);
}

TEST(Jpeg, DecodesWhatItEncodes) {
  RgbImage image;
  image.width = 16;
  image.height = 8;
  image.pixels.assign(16 * 8 * 3, 0);
  for (size_t i = 0; i < image.pixels.size(); i += 3) image.pixels[i] = 200;  // red
  const std::vector<std::uint8_t> stream = encodeJpegRgb(image, 95);
  const RgbImage back = decodeJpegRgb(stream.data(), stream.size());
  EXPECT_EQ(back.width, 16);
  EXPECT_EQ(back.height, 8);
  EXPECT_NEAR(back.pixels[0], 200, 3);
  EXPECT_NEAR(back.pixels[1], 0, 3);
}

TEST(Jpeg, RejectsGarbageTruncationAndHugeHeaders) {
  const std::uint8_t garbage[] = {1, 2, 3, 4, 5};
  EXPECT_THROW(decodeJpegRgb(garbage, sizeof garbage), std::invalid_argument);
  RgbImage image{8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 128)};
  std::vector<std::uint8_t> stream = encodeJpegRgb(image);
  EXPECT_THROW(decodeJpegRgb(stream.data(), stream.size() / 2), std::invalid_argument);
  // Patch the frame header (SOF0: FF C0, length, precision, height, width) to 65000 x 65000.
  for (size_t i = 0; i + 8 < stream.size(); ++i) {
    if (stream[i] == 0xFF && stream[i + 1] == 0xC0) {
      stream[i + 5] = 0xFD; stream[i + 6] = 0xE8;
      stream[i + 7] = 0xFD; stream[i + 8] = 0xE8;
      break;
    }
  }
  EXPECT_THROW(decodeJpegRgb(stream.data(), stream.size()), std::invalid_argument);
}

}  // namespace
}  // namespace halvorn::core
