/*
 * Converts between JPEG streams and packed RGB pixels, with a new TurboJPEG handle for each call.
 * Decoding reads the header first, because the size checks and the pixel buffer depend on it, and
 * only then decompresses. Library errors leave as exceptions through one helper, which needs the
 * handle still open.
 */
#include "core/jpeg.h"

#include <turbojpeg.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace halvorn::core {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The message is copied into the exception before unwinding destroys the caller's handle, which
// holds the text.
[[noreturn]] void fail(tjhandle handle, const char* what) {
  throw std::invalid_argument(std::string(what) + ": " + tjGetErrorStr2(handle));
}

}  // namespace

RgbImage decodeJpegRgb(const std::uint8_t* data, std::size_t size) {
  if (size == 0) throw std::invalid_argument("Not a JPEG stream: empty buffer");
  Handle handle(tjInitDecompress());
  if (!handle) throw std::runtime_error("Cannot initialise the JPEG decoder");
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                          &colorspace) != 0)
    fail(handle.get(), "Not a JPEG stream");
  if (width <= 0 || height <= 0) throw std::invalid_argument("JPEG stream declares an empty image");
  // Widened before multiplying, since 65535 x 65535 overflows a 32-bit int. An image of exactly
  // 16384 x 16384 meets the limit and passes, so the buffer below is at most 805306368 bytes.
  if (static_cast<long long>(width) * height > kMaxJpegPixels)
    throw std::invalid_argument("JPEG image of " + std::to_string(width) + "x" + std::to_string(height) +
                                " pixels exceeds the limit of " + std::to_string(kMaxJpegPixels) + " pixels");
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  // TJFLAG_STOPONWARNING: a truncated stream is an error, not a partly grey picture.
  if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), image.pixels.data(), width, 0, height,
                    TJPF_RGB, TJFLAG_STOPONWARNING) != 0)
    fail(handle.get(), "Corrupt JPEG stream");
  return image;
}

std::vector<std::uint8_t> encodeJpegRgb(const RgbImage& image, int quality) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3)
    throw std::invalid_argument("RGB image size does not match its pixels");
  Handle handle(tjInitCompress());
  if (!handle) throw std::runtime_error("Cannot initialise the JPEG encoder");
  // Starting from null lets the library allocate the output, which must therefore go back through
  // tjFree.
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  if (tjCompress2(handle.get(), image.pixels.data(), image.width, 0, image.height, TJPF_RGB, &buffer, &length,
                  TJSAMP_444, quality, 0) != 0) {
    // Released first because fail throws and no destructor owns this buffer.
    tjFree(buffer);
    fail(handle.get(), "Cannot encode JPEG");
  }
  std::vector<std::uint8_t> out(buffer, buffer + length);
  tjFree(buffer);
  return out;
}

}  // namespace halvorn::core
