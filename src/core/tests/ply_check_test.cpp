#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/ply_check.h"

namespace halvorn::core {
namespace {

const std::string kHeader =
    "ply\nformat ascii 1.0\ncomment a triangle\nelement vertex 3\nproperty float x\nproperty float y\n"
    "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
const std::string kTriangle = kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

std::string binaryHeader(const char* format) {
  return std::string("ply\nformat ") + format +
         " 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list int int vertex_indices\nend_header\n";
}

template <class T>
std::string bytes(T value, bool big_endian = false) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &value, sizeof(T));
  if (big_endian) out = std::string(out.rbegin(), out.rend());
  return out;
}

std::string binaryBody(std::int32_t count, int items, bool big_endian = false) {
  std::string body;
  for (int i = 0; i < 6; ++i) body += bytes(float(i), big_endian);
  body += bytes(count, big_endian);
  for (int i = 0; i < items; ++i) body += bytes(std::int32_t(0), big_endian);
  return body;
}

TEST(PlyCheck, SoundFilesPass) {
  EXPECT_EQ(plyProblem(kTriangle), "");
  std::string crlf;
  for (char c : kTriangle) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(plyProblem(crlf), "");
  EXPECT_EQ(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 99\n\n"), "");  // extra words and lines are ignored
  EXPECT_EQ(plyProblem(binaryHeader("binary_little_endian") + binaryBody(3, 3)), "");
  EXPECT_EQ(plyProblem(binaryHeader("binary_big_endian") + binaryBody(3, 3, true)), "");
  EXPECT_EQ(plyProblem("ply\nformat ascii 1.0\nelement vertex 1\nproperty float32 x\nproperty float32 y\n"
                       "property float32 z\nproperty uint8 red\nend_header\n1.5 -2e-3 3 255\n"),
            "");
}

TEST(PlyCheck, TruncatedDataIsRefused) {
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n"), "");           // a missing line
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2"), "");  // the last line without its newline
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0\n0 1 0\n3 0 1 2\n"), "");  // a short line
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n\n1 0 0\n0 1 0\n3 0 1 2\n"), "");  // a blank line inside the data
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1\n"), "");  // a list shorter than its length
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n-3 0 1 2\n"), "");
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 banana 0\n0 1 0\n3 0 1 2\n"), "");
  const std::string body = binaryBody(3, 3);
  EXPECT_NE(plyProblem(binaryHeader("binary_little_endian") + body.substr(0, body.size() - 1)), "");
  EXPECT_NE(plyProblem(binaryHeader("binary_little_endian") + binaryBody(-1, 3)), "");
  EXPECT_NE(plyProblem(binaryHeader("binary_little_endian") + binaryBody(0x7fffffff, 3)), "");
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n" + std::string(5000, '1') + " 0 0\n0 1 0\n3 0 1 2\n"), "");
}

TEST(PlyCheck, FacesMustNameExistingVertices) {
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n"), "");
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n"), "");
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1.5 2\n"), "");
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 032983868 2\n"), "");
  EXPECT_EQ(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 +1 2\n"), "");
  std::string body = binaryBody(3, 0);
  EXPECT_EQ(plyProblem(binaryHeader("binary_little_endian") + body + bytes(std::int32_t(0)) + bytes(std::int32_t(1)) +
                       bytes(std::int32_t(1))),
            "");
  EXPECT_NE(plyProblem(binaryHeader("binary_little_endian") + body + bytes(std::int32_t(0)) + bytes(std::int32_t(2)) +
                       bytes(std::int32_t(1))),
            "");
  EXPECT_NE(plyProblem(binaryHeader("binary_little_endian") + body + bytes(std::int32_t(0)) + bytes(std::int32_t(-1)) +
                       bytes(std::int32_t(1))),
            "");
}

TEST(PlyCheck, HeadersTheReaderCannotTakeAreRefused) {
  const char* const kBad[] = {
      "",
      "solid x\n",
      "ply\nformat ascii 1.0\nelement vertex banana\n",
      "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n",
      "ply\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n0 0 0\n",
      "ply\nformat text 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n0 0 0\n",
      "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n3 0 1 2\n",
      "ply\nformat ascii 1.0\nelement vertex 1\nproperty float a\nend_header\n1\n",
      "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 1\nproperty int foo\nend_header\n0 0 0\n7\n",
      "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
      "element edge 1\nproperty int a\nend_header\n0 0 0\n1\n",
      "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty quaternion z\n"
      "end_header\n0 0 0\n",
      "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 1\nproperty list float int vertex_indices\nend_header\n0 0 0\n3 0 0 0\n",
      "ply\nformat ascii 1.0\nproperty float x\nelement vertex 1\nend_header\n0\n",
      "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n\nproperty float y\nproperty float z\nend_header\n0 0 0\n",
  };
  for (const char* text : kBad) EXPECT_NE(plyProblem(text), "") << text;
}

TEST(PlyCheck, VerticesComeBeforeFaces) {
  const std::string face = "element face 1\nproperty list uchar int vertex_indices\n";
  const std::string vertex = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
  EXPECT_EQ(plyProblem("ply\nformat ascii 1.0\n" + vertex + face + "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"), "");
  EXPECT_EQ(plyProblem("ply\nformat ascii 1.0\n" + face + vertex + "end_header\n3 0 1 2\n0 0 0\n1 0 0\n0 1 0\n"),
            "face element before the vertex element");
  // also when the face element holds no face
  EXPECT_EQ(plyProblem("ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int vertex_indices\n" + vertex +
                       "end_header\n0 0 0\n1 0 0\n0 1 0\n"),
            "face element before the vertex element");
}

}  // namespace
}  // namespace halvorn::core
