/*
 * Builds the TypeError texts for arguments of the wrong class, from the __name__ of the expected
 * type and of the object's own type.
 */
#include "common/instance.h"

#include <cctype>
#include <string>

#include "common/errors.h"

namespace halvorn::bind {
namespace {

std::string nameOf(py::handle type) { return py::str(type.attr("__name__")); }

// "a _Link", "an Inertia": by the first letter of the name.
std::string withArticle(const std::string& name) {
  for (char c : name) {
    if (!std::isalpha(static_cast<unsigned char>(c))) continue;
    const bool vowel = std::string("aeiouAEIOU").find(c) != std::string::npos;
    return (vowel ? "an " : "a ") + name;
  }
  return "a " + name;
}

}  // namespace

void requireInstance(py::handle obj, py::handle type) {
  if (!py::isinstance(obj, type)) raiseTypeError("expected " + nameOf(type) + ", got " + nameOf(py::type::of(obj)));
}

namespace detail {

void raiseNotAnInstance(const char* function, py::handle obj, py::handle type) {
  raiseTypeError(std::string(function) + "() expects " + withArticle(nameOf(type)) + ", not " +
                 nameOf(py::type::of(obj)));
}

}  // namespace detail
}  // namespace halvorn::bind
