// A structural check of PLY files before VTK 9.1's PLY reader sees them.
//
// That reader trusts its input: it reads past its buffers on an ASCII line with too few numbers,
// on binary data that ends early, on a face element without vertex indices, on a vertex element
// without x, y and z, on a face element that comes before the vertex element and on list
// properties other than the few it reads; it does not skip elements other than "vertex" and
// "face", so their data is read as the next element's, and it keeps a face's corner count in one
// byte. Each of these crashes the process or silently reads wrong geometry, so this check admits
// only the layouts the reader handles: scalar vertex properties, and on faces scalars, one integer
// list of vertex indices (1 to 255 of them) and a float list of texture coordinates when the
// vertices have none.
#pragma once

#include <string>
#include <string_view>

namespace halvorn::core {

// Why the PLY file with this content must not be read, or an empty text when it is sound.
std::string plyProblem(std::string_view content);

}  // namespace halvorn::core
