#include "core/ply_check.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace halvorn::core {
namespace {

// Longer lines are split by VTK's fixed line buffer (4096 bytes) and then misread.
constexpr std::size_t kMaxLineLength = 4000;

enum class Format { kAscii, kBinaryLittle, kBinaryBig };

struct Property {
  std::string name;
  bool list = false;
  int count_size = 0;     // bytes of the list count (lists only)
  bool count_signed = false;
  int size = 0;           // bytes of the scalar, or of one list item
  bool integer = false;   // of the scalar or list item
  bool is_signed = false;
  bool vertex_index = false;  // the face's vertex indices: each must name an existing vertex
};

struct Element {
  std::string name;
  long long count = 0;
  std::vector<Property> properties;
};

// Size in bytes of a PLY scalar type (both the old and the sized names), 0 for an unknown name;
// `integer` and `is_signed` describe it.
int typeSize(std::string_view type, bool* integer, bool* is_signed) {
  struct Type {
    const char* name;
    int size;
    bool integer;
    bool is_signed;
  };
  static const Type kTypes[] = {
      {"char", 1, true, true},     {"int8", 1, true, true},     {"uchar", 1, true, false},
      {"uint8", 1, true, false},   {"short", 2, true, true},    {"int16", 2, true, true},
      {"ushort", 2, true, false},  {"uint16", 2, true, false},  {"int", 4, true, true},
      {"int32", 4, true, true},    {"uint", 4, true, false},    {"uint32", 4, true, false},
      {"float", 4, false, true},   {"float32", 4, false, true}, {"double", 8, false, true},
      {"float64", 8, false, true},
  };
  for (const Type& t : kTypes) {
    if (type == t.name) {
      *integer = t.integer;
      *is_signed = t.is_signed;
      return t.size;
    }
  }
  return 0;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool parseCount(std::string_view word, long long* value) {
  if (word.empty() || word.size() > 18) return false;
  long long v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool isNumber(std::string_view word) {
  const std::string text(word);
  char* end = nullptr;
  errno = 0;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && !text.empty();
}

// Reads '\n'-terminated lines from `content` one at a time ('\r' before the '\n' is dropped).
// The reader needs the '\n' of every line it reads: a last line without one is no line.
class Lines {
 public:
  explicit Lines(std::string_view content) : content_(content) {}
  bool next(std::string_view* line) {
    const std::size_t end = content_.find('\n', pos_);
    if (pos_ >= content_.size() || end == std::string_view::npos) return false;
    *line = content_.substr(pos_, end - pos_);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    pos_ = end + 1;
    return true;
  }
  std::size_t position() const { return pos_; }

 private:
  std::string_view content_;
  std::size_t pos_ = 0;
};

Property* findProperty(Element& element, std::string_view name) {
  for (Property& p : element.properties)
    if (p.name == name) return &p;
  return nullptr;
}

// The reader keeps a face's corner count in one byte, so longer lists are read modulo 256, and it
// makes an empty polygon of a count of 0.
constexpr long long kMaxCorners = 255;

// The layouts VTK's reader is known to read safely; everything else is refused, since among the
// rest are layouts it reads out of bounds: a list it is not asked for (it mixes up lists), a list
// where it expects a scalar, a second list of the face's corners, and item types it converts
// wrongly. Scalars it is not asked for are skipped whole. Also marks the face's index list, and
// gives the number of vertices.
std::string checkElements(std::vector<Element>& elements, long long* vertices) {
  Element* vertex = nullptr;
  Element* face = nullptr;
  for (Element& e : elements) {
    if (e.name == "vertex" && !vertex) vertex = &e;
    else if (e.name == "face" && !face) face = &e;
    else return "element '" + e.name + "' is not supported";
  }
  if (!vertex) return "no vertex element";
  // The reader crashes on faces that come before the vertices.
  if (&elements.front() != vertex) return "face element before the vertex element";
  *vertices = vertex->count;
  for (const char* axis : {"x", "y", "z"})
    if (!findProperty(*vertex, axis)) return std::string("vertex element without '") + axis + "'";
  for (Element* e : {vertex, face}) {
    if (!e) continue;
    for (std::size_t i = 0; i < e->properties.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (e->properties[i].name == e->properties[j].name)
          return e->name + " property '" + e->properties[i].name + "' is declared twice";
  }
  for (const Property& p : vertex->properties)
    if (p.list) return "vertex property '" + p.name + "' is a list";
  if (!face) return {};

  // Face texture coordinates are read only when the vertices carry none.
  const bool vertex_texture = (findProperty(*vertex, "u") && findProperty(*vertex, "v")) ||
                              (findProperty(*vertex, "texture_u") && findProperty(*vertex, "texture_v"));
  Property* indices = nullptr;
  for (Property& p : face->properties) {
    if (!p.list) continue;
    if (p.name == "vertex_indices" || p.name == "vertex_index") {
      if (indices) return "face element with two vertex index lists";
      if (!p.integer) return "face vertex indices are not integers";
      indices = &p;
    } else if (p.name == "texcoord" && !vertex_texture) {
      if (p.integer || p.size != 4) return "face texture coordinates are not float";
    } else {
      return "face property '" + p.name + "' is a list";
    }
  }
  if (!indices) return "face element without a vertex_indices list";
  indices->vertex_index = true;
  return {};
}

std::string cornerCountProblem(long long count) {
  if (count == 0) return "a face without vertices";
  return "a face of " + std::to_string(count) + " vertices (at most " + std::to_string(kMaxCorners) + ")";
}

bool isIndex(std::string_view word, long long vertices) {
  if (word.size() > 18) return false;
  std::size_t i = word[0] == '+' ? 1 : 0;
  if (i == word.size()) return false;
  long long v = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    v = v * 10 + (word[i] - '0');
  }
  return v < vertices;
}

std::string checkAsciiBody(Lines& lines, const std::vector<Element>& elements, long long vertices) {
  std::string_view line;
  for (const Element& e : elements) {
    for (long long n = 0; n < e.count; ++n) {
      if (!lines.next(&line)) return "data of element '" + e.name + "' ends early";
      if (line.size() > kMaxLineLength) return "line too long";
      const auto w = words(line);
      std::size_t at = 0;
      for (const Property& p : e.properties) {
        long long count = 1;
        if (p.list) {
          if (at >= w.size() || !parseCount(w[at], &count)) return "bad list length in element '" + e.name + "'";
          if (p.vertex_index && (count == 0 || count > kMaxCorners)) return cornerCountProblem(count);
          ++at;
        }
        for (long long i = 0; i < count; ++i, ++at) {
          if (at >= w.size() || !isNumber(w[at])) return "too few numbers in element '" + e.name + "'";
          if (p.vertex_index && !isIndex(w[at], vertices)) return "faces refer to missing vertices";
        }
      }
    }
  }
  return {};
}

std::uint64_t readUnsigned(const unsigned char* p, int size, bool big_endian) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) v |= std::uint64_t(p[big_endian ? size - 1 - i : i]) << (8 * i);
  return v;
}

std::string checkBinaryBody(std::string_view body, const std::vector<Element>& elements, bool big_endian,
                            long long vertices) {
  const auto* data = reinterpret_cast<const unsigned char*>(body.data());
  const std::uint64_t size = body.size();
  std::uint64_t at = 0;
  for (const Element& e : elements) {
    for (long long n = 0; n < e.count; ++n) {
      for (const Property& p : e.properties) {
        std::uint64_t count = 1;
        if (p.list) {
          if (size - at < std::uint64_t(p.count_size)) return "data of element '" + e.name + "' ends early";
          count = readUnsigned(data + at, p.count_size, big_endian);
          if (p.count_signed && (count >> (8 * p.count_size - 1)) & 1) return "negative list length";
          if (p.vertex_index && (count == 0 || count > std::uint64_t(kMaxCorners)))
            return cornerCountProblem(static_cast<long long>(std::min<std::uint64_t>(count, LLONG_MAX)));
          at += p.count_size;
        }
        if (count > (size - at) / std::uint64_t(p.size)) return "data of element '" + e.name + "' ends early";
        if (p.vertex_index) {
          for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t raw = readUnsigned(data + at + i * p.size, p.size, big_endian);
            const bool negative = p.is_signed && ((raw >> (8 * p.size - 1)) & 1);
            if (negative || raw >= std::uint64_t(vertices)) return "faces refer to missing vertices";
          }
        }
        at += count * p.size;
      }
    }
  }
  return {};
}

}  // namespace

std::string plyProblem(std::string_view content) {
  Lines lines(content);
  std::string_view line;
  if (!lines.next(&line) || line != "ply") return "not a PLY file";

  bool has_format = false;
  Format format = Format::kAscii;
  std::vector<Element> elements;
  bool ended = false;
  while (lines.next(&line)) {
    if (line.size() > kMaxLineLength) return "header line too long";
    const auto w = words(line);
    if (w.empty()) return "blank header line";
    if (w[0] == "end_header") {
      ended = true;
      break;
    }
    if (w[0] == "comment" || w[0] == "obj_info") continue;
    if (w[0] == "format") {
      if (has_format || w.size() != 3) return "bad format line";
      if (w[1] == "ascii") format = Format::kAscii;
      else if (w[1] == "binary_little_endian") format = Format::kBinaryLittle;
      else if (w[1] == "binary_big_endian") format = Format::kBinaryBig;
      else return "unknown format '" + std::string(w[1]) + "'";
      has_format = true;
    } else if (w[0] == "element") {
      Element e;
      if (w.size() != 3 || !parseCount(w[2], &e.count) || e.count > INT_MAX) return "bad element line";
      e.name = std::string(w[1]);
      elements.push_back(std::move(e));
    } else if (w[0] == "property") {
      if (elements.empty()) return "property before any element";
      Property p;
      bool integer = false;
      if (w.size() == 5 && w[1] == "list") {
        p.list = true;
        p.count_size = typeSize(w[2], &integer, &p.count_signed);
        if (!p.count_size || !integer) return "bad list count type";
        p.size = typeSize(w[3], &p.integer, &p.is_signed);
        p.name = std::string(w[4]);
      } else if (w.size() == 3) {
        p.size = typeSize(w[1], &p.integer, &p.is_signed);
        p.name = std::string(w[2]);
      } else {
        return "bad property line";
      }
      if (!p.size) return "unknown property type";
      elements.back().properties.push_back(std::move(p));
    } else {
      return "unknown header keyword '" + std::string(w[0]) + "'";
    }
  }
  if (!ended) return "header without end_header";
  if (!has_format) return "header without format";
  long long vertices = 0;
  if (std::string problem = checkElements(elements, &vertices); !problem.empty()) return problem;
  if (format == Format::kAscii) return checkAsciiBody(lines, elements, vertices);
  return checkBinaryBody(content.substr(lines.position()), elements, format == Format::kBinaryBig, vertices);
}

}  // namespace halvorn::core
