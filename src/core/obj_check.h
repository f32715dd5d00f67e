// A check of OBJ files before VTK 9.1's OBJ reader sees them.
//
// That reader looks up the texture coordinate, normal and vertex of each corner of a face (and the
// vertices of a line or point) by the index the file gives, without a bounds check: an index past
// the end, or a relative (negative) one that reaches before the first entry, reads and writes
// outside its arrays, which crashes the process or draws garbage. It also copies a material name
// into a 100-byte buffer, and it takes a vertex or normal line with fewer than three numbers
// without complaint, filling in stale values. This check refuses all of these first; what the
// reader itself reports as an error (an unparsable face, say) is left to the reader.
#pragma once

#include <string>
#include <string_view>

namespace halvorn::core {

// Why the OBJ file with this content must not be read, or an empty text when it may be.
std::string objProblem(std::string_view content);

}  // namespace halvorn::core
