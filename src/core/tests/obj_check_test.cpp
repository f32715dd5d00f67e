/*
 * Builds small OBJ texts in memory and compares the string objProblem returns with an exact
 * expectation: empty when it has nothing to report, otherwise the wording of one problem. The
 * tests mostly join a shared block of three vertices with two texture coordinates and one normal,
 * so the highest valid indices are 3, 2 and 1. They move from accepted syntax to indices out of
 * range, to lines refused for their form, and to texts where an unreadable word ends the check.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/obj_check.h"

namespace halvorn::core {
namespace {

// Ends with a newline, like the two constants below, so blocks can be joined in any order and
// followed by another line. Order matters to the result: negative indices count back from the
// entries read so far.
const std::string kVertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
// Fewer entries than there are vertices, so "3/3" names an existing vertex and a missing texture
// coordinate.
const std::string kCoords = "vt 0 0\nvt 1 0\n";
const std::string kNormals = "vn 0 0 1\n";

TEST(ObjCheck, SoundFilesPass) {
  // With three vertices, two coordinates and one normal read, -3/-2/-1 resolves to 1/1/1 and
  // -1/-2/-1 to 3/1/1. A material name of 99 characters is the longest that passes; the 500
  // characters after mtllib show that this limit does not extend to library names.
  const std::string kSound[] = {
      kVertices + "f 1 2 3\n",
      "# a comment\r\n" + std::string("v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n"),
      kVertices + kCoords + kNormals + "f 1/1/1 2/2/1 3/1/1\nf 1/1 2/2 3/2\nf 1//1 2//1 3//1\n",
      kVertices + "f -3 -2 -1\n",                             // relative to the vertices read so far
      kVertices + kCoords + kNormals + "f -3/-2/-1 -2/-1/-1 -1/-2/-1\n",
      "f 1 2 3\n" + kVertices,                                 // positive indices may look ahead
      "vt 0 0\nf 1/1 2/1 3/1\n" + kVertices,
      kVertices + "f 1 2 \\\n 3\n",                            // continued on the next line
      kVertices + "l 1 2 3\nl 1/1 -1\np 1 -1 3\n" + kCoords,
      kVertices + "f +1 +2 +3\n",
      "v 1e-3 -.5 +2.\nv 1 2 3 1\nv 4 5 6 0.5 0.5 0.5\nf 1 2 3\n",  // scientific, w and colour values
      kVertices + "usemtl " + std::string(99, 'm') + "\nmtllib " + std::string(500, 'l') + "\nf 1 2 3\n",
      kVertices + "g a b\no thing\ns off\nf 1 2 3\n",
      "",
  };
  for (const std::string& text : kSound) EXPECT_EQ(objProblem(text), "") << text;
}

TEST(ObjCheck, IndicesMustNameExistingEntries) {
  struct Case {
    std::string text;
    const char* problem;
  };
  // Indices start at 1, so 0 is never valid, and -3 with two coordinates lands before the first.
  // 4294967299 is 2^32 + 3: cut to 32 bits it would become 3, an existing vertex, so it has to be
  // judged at full width.
  const Case kCases[] = {
      {kVertices + "f 1 2 4\n", "faces refer to missing vertices"},
      {kVertices + "f 0 1 2\n", "faces refer to missing vertices"},
      {kVertices + "f -1 -2 -4\n", "faces refer to missing vertices"},
      {"f -1 -2 -3\n" + kVertices, "faces refer to missing vertices"},  // nothing read yet to count back from
      {kVertices + "f 1 2 4294967299\n", "faces refer to missing vertices"},
      {kVertices + "l 1 5\n", "faces refer to missing vertices"},
      {kVertices + "p 7\n", "faces refer to missing vertices"},
      {kVertices + "f 1 2 \\\n 9\n", "faces refer to missing vertices"},
      {kVertices + "f 1/5 2/6 3/7\n", "faces refer to missing texture coordinates"},
      {kVertices + "vt 0 0\nf 1/500000 2/1 3/1\n", "faces refer to missing texture coordinates"},
      {kVertices + kCoords + "f 1/1 2/2 3/3\n", "faces refer to missing texture coordinates"},
      {kVertices + kCoords + "f 1/-3 2/1 3/1\n", "faces refer to missing texture coordinates"},
      {kVertices + "f 1/-1 2/1 3/1\n" + kCoords, "faces refer to missing texture coordinates"},
      {kVertices + kCoords + "f 1/0 2/1 3/1\n", "faces refer to missing texture coordinates"},
      {kVertices + kCoords + kNormals + "f 1/1/1 2/3/1 3/1/1\n", "faces refer to missing texture coordinates"},
      // "1/ 5" reads as vertex 1 with texture coordinate 5, then as vertex 5
      {kVertices + "vt 0 0\nvt 0 0\nvt 0 0\nvt 0 0\nvt 0 0\nf 1/ 5 2 3\n", "faces refer to missing vertices"},
      {kVertices + "l 1/5 2/7\n", "faces refer to missing texture coordinates"},
      {kVertices + "f 1//500000 2//1 3//1\n", "faces refer to missing normals"},
      {kVertices + kNormals + "f 1//1 2//1 3//2\n", "faces refer to missing normals"},
      {kVertices + kNormals + "f 1//-7 2//1 3//1\n", "faces refer to missing normals"},
      {kVertices + kCoords + kNormals + "f 1/1/1 2/2/2 3/1/1\n", "faces refer to missing normals"},
  };
  for (const Case& c : kCases) EXPECT_EQ(objProblem(c.text), c.problem) << c.text;
}

TEST(ObjCheck, LinesTheReaderMisreadsAreRefused) {
  // One character over the limit. The coordinate and face that follow are sound, so the name is
  // the only thing to report.
  EXPECT_EQ(objProblem(kVertices + "usemtl " + std::string(100, 'm') + "\nvt 0 0\nf 1/1 2/1 3/1\n"),
            "material name longer than 99 characters");
  // the reader reads every material name before any face
  EXPECT_EQ(objProblem(kVertices + "f 1 2 3\nusemtl " + std::string(5000, 'm') + "\n"),
            "material name longer than 99 characters");
  // The face's indices stay within the three v lines, so the short line itself has to be reported.
  EXPECT_EQ(objProblem("v 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), "vertex line with fewer than three numbers");
  EXPECT_EQ(objProblem("v 1\n" + kVertices), "vertex line with fewer than three numbers");
  EXPECT_EQ(objProblem("v 0 0 zero\n" + kVertices), "vertex line with fewer than three numbers");
  // An exponent without digits does not make a number, while 1e-3 passes above.
  EXPECT_EQ(objProblem("v 0 0 1e\n" + kVertices), "vertex line with fewer than three numbers");
  EXPECT_EQ(objProblem(kVertices + "vn 0 1\nf 1//1 2//1 3//1\n"), "normal line with fewer than three numbers");
}

TEST(ObjCheck, WhatTheReaderRefusesItselfIsLeftToIt) {
  // The reader stops with its own error at the first word it cannot read: nothing after it is read.
  EXPECT_EQ(objProblem(kVertices + "f 1 2 x\nf 1 2 99\n"), "");
  EXPECT_EQ(objProblem(kVertices + "f 1 2 \\\r\n3\n"), "");
  EXPECT_EQ(objProblem(kVertices + "f 1 2 \\"), "");
  // The first word is already unreadable, so nothing was read that could be reported.
  EXPECT_EQ(objProblem("this is not a mesh\n"), "");
  // but what it read before that word counts
  EXPECT_EQ(objProblem(kVertices + "f 1/9 2 x\n"), "faces refer to missing texture coordinates");
}

}  // namespace
}  // namespace halvorn::core
