/*
 * Runs plyProblem on PLY files built in memory, where an empty result means accepted and any other
 * names the problem. Headers come from constants or from binaryHeader and asciiPly; bodies are
 * appended straight after end_header, the binary ones made with bytes and binaryBody. A header
 * fixes how many values its body must hold, so changing a header constant or helper means changing
 * the bodies used with it. The earlier tests ask only that some problem is reported, while the
 * later ones compare its exact wording.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/ply_check.h"

namespace halvorn::core {
namespace {

// Announces three vertex lines and one face line, so a matching body has four lines and valid
// indices run from 0 to 2. The text ends just after the newline of end_header, where the data has
// to begin.
const std::string kHeader =
    "ply\nformat ascii 1.0\ncomment a triangle\nelement vertex 3\nproperty float x\nproperty float y\n"
    "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
// Must stay below kHeader, as namespace-scope objects in one file are initialised in order of
// definition. The last line is a list: its length 3, then the indices 0, 1 and 2.
const std::string kTriangle = kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

// Declares two vertices, so only indices 0 and 1 exist. The list length is an int, which lets
// tests write negative or very large lengths that a uchar could not hold. The format given here
// must agree with the byte order passed to binaryBody.
std::string binaryHeader(const char* format) {
  return std::string("ply\nformat ") + format +
         " 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list int int vertex_indices\nend_header\n";
}

// Returns the value's bytes in the host's order, or reversed for big_endian, so the binary tests
// rely on a little-endian host. The int32 value 3 gives 03 00 00 00, or 00 00 00 03 when reversed.
// T must be a single trivially copyable scalar: reversing a struct would also swap its fields.
template <class T>
std::string bytes(T value, bool big_endian = false) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &value, sizeof(T));
  if (big_endian) out = std::string(out.rbegin(), out.rend());
  return out;
}

// Makes a body for binaryHeader. The count is the length written to the file and items is the
// number of indices that really follow; they are separate so that a test can make them disagree.
std::string binaryBody(std::int32_t count, int items, bool big_endian = false) {
  std::string body;
  // Two vertices of three floats each, (0 1 2) and (3 4 5).
  for (int i = 0; i < 6; ++i) body += bytes(float(i), big_endian);
  body += bytes(count, big_endian);
  // Index 0 always exists here, so only the length can be at fault.
  for (int i = 0; i < items; ++i) body += bytes(std::int32_t(0), big_endian);
  return body;
}

TEST(PlyCheck, SoundFilesPass) {
  EXPECT_EQ(plyProblem(kTriangle), "");
  std::string crlf;
  // Both branches must have the same type, hence the one-character string. Header and data lines
  // alike end in \r\n afterwards.
  for (char c : kTriangle) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(plyProblem(crlf), "");
  EXPECT_EQ(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 99\n\n"), "");  // extra words and lines are ignored
  EXPECT_EQ(plyProblem(binaryHeader("binary_little_endian") + binaryBody(3, 3)), "");
  EXPECT_EQ(plyProblem(binaryHeader("binary_big_endian") + binaryBody(3, 3, true)), "");
  // Sized type names are accepted too, a vertex may carry a property after its coordinates, and a
  // file needs no face element.
  EXPECT_EQ(plyProblem("ply\nformat ascii 1.0\nelement vertex 1\nproperty float32 x\nproperty float32 y\n"
                       "property float32 z\nproperty uint8 red\nend_header\n1.5 -2e-3 3 255\n"),
            "");
}

TEST(PlyCheck, TruncatedDataIsRefused) {
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n"), "");           // a missing line
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2"), "");  // the last line without its newline
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0\n0 1 0\n3 0 1 2\n"), "");  // a short line
  // Unlike the blank line after the data, which passes above, this one stands where the second
  // vertex is due.
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n\n1 0 0\n0 1 0\n3 0 1 2\n"), "");  // a blank line inside the data
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1\n"), "");  // a list shorter than its length
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n-3 0 1 2\n"), "");
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 banana 0\n0 1 0\n3 0 1 2\n"), "");
  const std::string body = binaryBody(3, 3);
  // The whole body is 24 + 4 + 12 = 40 bytes; without the last one the third index is incomplete.
  EXPECT_NE(plyProblem(binaryHeader("binary_little_endian") + body.substr(0, body.size() - 1)), "");
  EXPECT_NE(plyProblem(binaryHeader("binary_little_endian") + binaryBody(-1, 3)), "");
  // At four bytes an item this length asks for 8589934588 bytes, more than 32 bits can count,
  // while only 12 follow.
  EXPECT_NE(plyProblem(binaryHeader("binary_little_endian") + binaryBody(0x7fffffff, 3)), "");
  // The line has its three words, but the first is 5000 digits long, which is also beyond the
  // range of a double.
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n" + std::string(5000, '1') + " 0 0\n0 1 0\n3 0 1 2\n"), "");
}

TEST(PlyCheck, FacesMustNameExistingVertices) {
  // Indices count from 0, so 3 is one past the last of three vertices.
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n"), "");
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n"), "");
  // Cut to an integer this would be 1, an existing vertex, so the fraction itself must be noticed.
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1.5 2\n"), "");
  EXPECT_NE(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 032983868 2\n"), "");
  EXPECT_EQ(plyProblem(kHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 +1 2\n"), "");
  // The length says 3 but no index is written, so each check below appends its own three.
  std::string body = binaryBody(3, 0);
  EXPECT_EQ(plyProblem(binaryHeader("binary_little_endian") + body + bytes(std::int32_t(0)) + bytes(std::int32_t(1)) +
                       bytes(std::int32_t(1))),
            "");
  // Index 2 would be valid under kHeader, but binaryHeader declares only two vertices.
  EXPECT_NE(plyProblem(binaryHeader("binary_little_endian") + body + bytes(std::int32_t(0)) + bytes(std::int32_t(2)) +
                       bytes(std::int32_t(1))),
            "");
  // A negative index does not count back from the end as it does in OBJ.
  EXPECT_NE(plyProblem(binaryHeader("binary_little_endian") + body + bytes(std::int32_t(0)) + bytes(std::int32_t(-1)) +
                       bytes(std::int32_t(1))),
            "");
}

TEST(PlyCheck, HeadersTheReaderCannotTakeAreRefused) {
  // A vertex needs x, y and z, and a face needs an index list: the entries with only a or foo are
  // refused although their bodies match what they declare. A list length of type float is refused
  // even where the value is a whole 3. The last entry has a blank line inside the header.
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
  // The same pieces as above with the data lines moved along with their elements, so the order is
  // all that differs.
  EXPECT_EQ(plyProblem("ply\nformat ascii 1.0\n" + face + vertex + "end_header\n3 0 1 2\n0 0 0\n1 0 0\n0 1 0\n"),
            "face element before the vertex element");
  // also when the face element holds no face
  EXPECT_EQ(plyProblem("ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int vertex_indices\n" + vertex +
                       "end_header\n0 0 0\n1 0 0\n0 1 0\n"),
            "face element before the vertex element");
}

// A piece of header, not data. Property lines placed directly after it still belong to the vertex
// element.
const std::string kVertices = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";

// A property belongs to the element declared last, so vertex_extra has to come before the face
// element. Each piece must be empty or end with a newline, and the body must hold three vertices
// and one face.
std::string asciiPly(const std::string& vertex_extra, const std::string& face, const std::string& body) {
  return "ply\nformat ascii 1.0\n" + kVertices + vertex_extra + "element face 1\n" + face + "end_header\n" + body;
}

TEST(PlyCheck, OnlyTheListsTheReaderReadsPass) {
  const std::string vi = "property list uchar int vertex_indices\n";
  struct Case {
    // An empty problem marks a case that must pass.
    std::string vertex_extra, face, body, problem;
  };
  // Values follow the order of declaration: in "7 3 0 1 2 9" flags is 7, the list holds 0 1 2 and
  // red is 9. In "6 0 0 1 0 0 1" six numbers follow the length, two for each corner. The refused
  // cases also have bodies that fit their headers, so it is the declaration that is refused, not a
  // wrong number of values.
  const Case kCases[] = {
      {"", vi, "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", ""},
      {"", "property list uchar int vertex_index\n", "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", ""},
      {"", "property list int uint vertex_indices\n", "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", ""},
      {"", "property int flags\n" + vi + "property uchar red\n", "0 0 0\n1 0 0\n0 1 0\n7 3 0 1 2 9\n", ""},
      {"property float quality\n", vi, "0 0 0 1\n1 0 0 1\n0 1 0 1\n3 0 1 2\n", ""},
      {"", vi + "property list uchar float texcoord\n", "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 6 0 0 1 0 0 1\n", ""},
      {"", vi + "property list uchar int vertex_index\n", "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 3 0 1 2\n",
       "face element with two vertex index lists"},
      {"", vi + vi, "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 3 0 1 2\n", "face property 'vertex_indices' is declared twice"},
      {"", vi + "property list uchar float foo\n", "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 1 0.5\n",
       "face property 'foo' is a list"},
      {"", "property list uchar float foo\n" + vi, "0 0 0\n1 0 0\n0 1 0\n1 0.5 3 0 1 2\n",
       "face property 'foo' is a list"},
      {"", "property list uchar float vertex_indices\n", "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
       "face vertex indices are not integers"},
      {"property list uchar float foo\n", vi, "0 0 0 1 2\n1 0 0 1 2\n0 1 0 1 2\n3 0 1 2\n",
       "vertex property 'foo' is a list"},
      {"property list uchar float foo\n", vi, "0 0 0 0\n1 0 0 0\n0 1 0 0\n3 0 1 2\n",
       "vertex property 'foo' is a list"},
      {"", vi + "property list uchar int texcoord\n", "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 6 0 0 1 0 0 1\n",
       "face texture coordinates are not float"},
      {"", vi + "property list uchar double texcoord\n", "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 6 0 0 1 0 0 1\n",
       "face texture coordinates are not float"},
      // texture coordinates of the vertices: the reader then skips the face's list, and mixes it up
      {"property float u\nproperty float v\n", vi + "property list uchar float texcoord\n",
       "0 0 0 0 0\n1 0 0 0 0\n0 1 0 0 0\n3 0 1 2 6 0 0 1 0 0 1\n", "face property 'texcoord' is a list"},
      {"property float x\n", vi, "0 0 0 0\n1 0 0 0\n0 1 0 0\n3 0 1 2\n", "vertex property 'x' is declared twice"},
  };
  for (const Case& c : kCases) EXPECT_EQ(plyProblem(asciiPly(c.vertex_extra, c.face, c.body)), c.problem) << c.face;
}

TEST(PlyCheck, FacesHoldOneTo255Corners) {
  // Writes three vertices and one face whose indices cycle through 0, 1 and 2, so they exist for
  // any number of corners and only the length is tested. For 4 corners the face line is "4 0 1 2
  // 0".
  auto face = [](int corners) {
    std::string line = std::to_string(corners);
    for (int i = 0; i < corners; ++i) line += " " + std::to_string(i % 3);
    return "0 0 0\n1 0 0\n0 1 0\n" + line + "\n";
  };
  const std::string uchar_count = "property list uchar int vertex_indices\n";
  const std::string int_count = "property list int int vertex_indices\n";
  EXPECT_EQ(plyProblem(asciiPly("", uchar_count, face(1))), "");
  EXPECT_EQ(plyProblem(asciiPly("", int_count, face(255))), "");
  EXPECT_EQ(plyProblem(asciiPly("", uchar_count, face(0))), "a face without vertices");
  // a uchar count cannot say 300, but an ASCII file can
  EXPECT_EQ(plyProblem(asciiPly("", uchar_count, face(300))), "a face of 300 vertices (at most 255)");
  // One over the limit with a length type that can hold it, so the limit does not come from the
  // type.
  EXPECT_EQ(plyProblem(asciiPly("", int_count, face(256))), "a face of 256 vertices (at most 255)");
  // binary: two vertices, then one face
  for (bool big : {false, true}) {
    // Header and body take the byte order from the same flag; they must agree or the length is
    // misread.
    const std::string header = binaryHeader(big ? "binary_big_endian" : "binary_little_endian");
    std::string zero = binaryBody(0, 0, big);
    EXPECT_EQ(plyProblem(header + zero), "a face without vertices");
    // Read in the wrong byte order 256 would be 65536, so the number in the expected message also
    // checks the order.
    std::string many = binaryBody(256, 256, big);
    EXPECT_EQ(plyProblem(header + many), "a face of 256 vertices (at most 255)");
    EXPECT_EQ(plyProblem(header + binaryBody(255, 255, big)), "");
  }
}

TEST(PlyCheck, BinaryLayoutsAreCheckedAsAsciiOnes) {
  // Left without end_header so that a check can add another face property before closing it. With
  // one vertex, 0 is the only valid index.
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty list uchar int vertex_indices\n";
  const std::string vertex = bytes(0.0f) + bytes(0.0f) + bytes(0.0f);
  // The length is a single byte because it is declared uchar, and three int32 indices follow, 13
  // bytes in all.
  const std::string triangle = std::string(1, '\3') + bytes(std::int32_t(0)) + bytes(std::int32_t(0)) +
                               bytes(std::int32_t(0));
  EXPECT_EQ(plyProblem(header + "end_header\n" + vertex + triangle), "");
  EXPECT_EQ(plyProblem(header + "property list uchar float foo\nend_header\n" + vertex + triangle + '\1' +
                       bytes(0.5f)),
            "face property 'foo' is a list");
  EXPECT_EQ(plyProblem(header + "property list uchar int vertex_index\nend_header\n" + vertex + triangle + triangle),
            "face element with two vertex index lists");
  // The type is refused even though the list is empty. Adding the character '\0' appends one zero
  // byte, the list's length, where a string literal would append nothing.
  EXPECT_EQ(plyProblem(header + "property list uchar int texcoord\nend_header\n" + vertex + triangle + '\0'),
            "face texture coordinates are not float");
}

}  // namespace
}  // namespace halvorn::core
