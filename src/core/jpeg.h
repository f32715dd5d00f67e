// JPEG decoding through libturbojpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvorn::core {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // row-major, 3 bytes per pixel (R, G, B)
};

// Images whose header declares more pixels than this are refused before anything is allocated.
constexpr long long kMaxJpegPixels = 1LL << 28;

// Throws std::invalid_argument with the decoder's reason for data that is not a complete JPEG
// stream, and for images over kMaxJpegPixels.
RgbImage decodeJpegRgb(const std::uint8_t* data, std::size_t size);

// Baseline JPEG of an RGB image (used by tests and tools to make their own streams).
std::vector<std::uint8_t> encodeJpegRgb(const RgbImage& image, int quality = 90);

}  // namespace halvorn::core
