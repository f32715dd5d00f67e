#include "core/obj_check.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace halvorn::core {
namespace {

// The reader's material name buffer: this many characters and the terminating NUL.
constexpr std::size_t kMaxMaterialName = 99;

// Larger than any count of lines a file can have; indices stop growing there.
constexpr long long kTooLarge = 1LL << 40;

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The lines as the reader sees them: without their '\n', each ending at its first NUL byte (the
// reader measures a line with strlen).
std::vector<std::string_view> splitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < content.size();) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = content.substr(start, end - start);
    lines.push_back(line.substr(0, line.find('\0')));
    start = end + 1;
  }
  return lines;
}

// The first word of the line (its command), and in `rest` what follows it.
std::string_view command(std::string_view line, std::string_view* rest) {
  std::size_t i = 0;
  while (i < line.size() && isSpace(line[i])) ++i;
  const std::size_t start = i;
  while (i < line.size() && !isSpace(line[i])) ++i;
  *rest = line.substr(i);
  return line.substr(start, i - start);
}

std::size_t firstWordLength(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  const std::size_t start = i;
  while (i < text.size() && !isSpace(text[i])) ++i;
  return i - start;
}

// What sscanf(text, format) converts, for a format of "%d" and literal characters: the number of
// values read before the first mismatch. Values beyond any count stop at kTooLarge.
int scan(std::string_view text, std::string_view format, long long* values) {
  std::size_t at = 0;
  int converted = 0;
  for (std::size_t f = 0; f < format.size(); ++f) {
    if (format[f] != '%') {
      if (at >= text.size() || text[at] != format[f]) return converted;
      ++at;
      continue;
    }
    ++f;  // the 'd'
    while (at < text.size() && isSpace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at >= text.size() || !isDigit(text[at])) return converted;
    long long value = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) value = std::min(value * 10 + (text[at] - '0'), kTooLarge);
    values[converted++] = negative ? -value : value;
  }
  return converted;
}

// How many decimal numbers a C++ stream reads one after the other from the start of text, up to
// `wanted`.
int leadingNumbers(std::string_view text, int wanted) {
  std::size_t at = 0;
  auto digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && isDigit(text[at])) ++at;
    return at - start;
  };
  int read = 0;
  for (; read < wanted; ++read) {
    while (at < text.size() && isSpace(text[at])) ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t mantissa = digits();
    if (at < text.size() && text[at] == '.') {
      ++at;
      mantissa += digits();
    }
    if (mantissa == 0) break;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      ++at;
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
      if (digits() == 0) break;
    }
  }
  return read;
}

// Vertices, texture coordinates or normals: how many the file has, and how many come before the
// line being read.
struct Count {
  long long total = 0;
  long long seen = 0;
};

// A positive index counts from the first entry of the whole file, a negative one back from the
// last entry before its line; 0 names nothing.
bool names(long long index, const Count& count) {
  if (index > 0) return index <= count.total;
  return index < 0 && -index <= count.seen;
}

constexpr const char* kMissingVertices = "faces refer to missing vertices";
constexpr const char* kMissingCoords = "faces refer to missing texture coordinates";
constexpr const char* kMissingNormals = "faces refer to missing normals";

// The indices of one f, l or p command, read as the reader reads them, starting at lines[*i]
// after the command. A "\" ending a line continues the command on the next line; *i is left on
// the last line read. `stop` is set where the reader would fail with its own error.
std::string checkIndices(std::string_view cmd, const std::vector<std::string_view>& lines, std::size_t* i,
                         std::string_view text, const Count& vertices, const Count& coords, const Count& normals,
                         bool* stop) {
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && isSpace(text[at])) ++at;
    if (at == text.size()) return {};
    // The reader scans from here to the end of the line, then steps over this word only.
    const std::string_view from = text.substr(at);
    long long index[3];
    if (cmd == "f" && scan(from, "%d/%d/%d", index) == 3) {
      if (!names(index[0], vertices)) return kMissingVertices;
      if (!names(index[1], coords)) return kMissingCoords;
      if (!names(index[2], normals)) return kMissingNormals;
    } else if (cmd == "f" && scan(from, "%d//%d", index) == 2) {
      if (!names(index[0], vertices)) return kMissingVertices;
      if (!names(index[1], normals)) return kMissingNormals;
    } else if (cmd != "p" && scan(from, "%d/%d", index) == 2) {
      if (!names(index[0], vertices)) return kMissingVertices;
      if (!names(index[1], coords)) return kMissingCoords;  // a line's texture index is never read
    } else if (scan(from, "%d", index) == 1) {
      if (!names(index[0], vertices)) return kMissingVertices;
    } else if (from == "\\" && *i + 1 < lines.size()) {
      text = lines[++*i];
      at = 0;
      continue;
    } else {
      *stop = true;
      return {};
    }
    while (at < text.size() && !isSpace(text[at])) ++at;
  }
}

}  // namespace

std::string objProblem(std::string_view content) {
  const std::vector<std::string_view> lines = splitLines(content);
  Count vertices, coords, normals;
  std::string_view rest;
  // The reader goes through the file twice: first for the texture coordinates and material
  // names, then for everything; positive indices may name entries further down.
  for (std::string_view line : lines) {
    const std::string_view cmd = command(line, &rest);
    if (cmd == "v") ++vertices.total;
    else if (cmd == "vt") ++coords.total;
    else if (cmd == "vn") ++normals.total;
    else if (cmd == "usemtl" && firstWordLength(rest) > kMaxMaterialName)
      return "material name longer than " + std::to_string(kMaxMaterialName) + " characters";
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view cmd = command(lines[i], &rest);
    if (cmd == "v") {
      if (leadingNumbers(rest, 3) < 3) return "vertex line with fewer than three numbers";
      ++vertices.seen;
    } else if (cmd == "vt") {
      ++coords.seen;
    } else if (cmd == "vn") {
      if (leadingNumbers(rest, 3) < 3) return "normal line with fewer than three numbers";
      ++normals.seen;
    } else if (cmd == "f" || cmd == "l" || cmd == "p") {
      bool stop = false;
      std::string problem = checkIndices(cmd, lines, &i, rest, vertices, coords, normals, &stop);
      if (!problem.empty() || stop) return problem;
    }
  }
  return {};
}

}  // namespace halvorn::core
