// typeguard 2.2.2 predates Python 3.10: it accepts anything for `int | None` and Literal[...], and
// its Sequence and Set checks reach for collections.Sequence, which no longer exists, so they fail
// on every value. A declared type holding one of these forms, at any depth, is walked here, with
// every other form and every leaf handed to typeguard as before.
#include <string>

#include "common/errors.h"
#include "common/pyobject.h"
#include "property/property.h"

namespace halvorn::property {
namespace {

struct Typing {
  py::object check_type = py::module_::import("typeguard").attr("check_type");
  py::object union_type = py::module_::import("types").attr("UnionType");
  py::object union_form = py::module_::import("typing").attr("Union");
  py::object literal = py::module_::import("typing").attr("Literal");
  py::object abc = py::module_::import("collections.abc");
  py::object sequences = py::make_tuple(py::type::of(py::list()), abc.attr("Sequence"), abc.attr("MutableSequence"));
  py::object sets = py::make_tuple(py::type::of(py::set()), abc.attr("Set"), abc.attr("MutableSet"),
                                   py::module_::import("builtins").attr("frozenset"));
  py::object mappings = py::make_tuple(py::type::of(py::dict()), abc.attr("Mapping"), abc.attr("MutableMapping"));
  py::object tuple_type = py::type::of(py::tuple());
};

const Typing& typing() {
  static Typing* t = new Typing();  // leaked on purpose: outlives finalisation
  return *t;
}

py::object originOf(py::handle declared) { return py::getattr(declared, "__origin__", py::none()); }
py::tuple argsOf(py::handle declared) {
  py::object args = py::getattr(declared, "__args__", py::tuple());
  return py::isinstance<py::tuple>(args) ? py::reinterpret_borrow<py::tuple>(args) : py::tuple();
}

bool isIn(py::handle origin, py::handle candidates) {
  for (py::handle c : candidates)
    if (origin.is(c)) return true;
  return false;
}

bool isUnion(py::handle declared) {
  return py::isinstance(declared, typing().union_type) || originOf(declared).is(typing().union_form);
}

// Whether typeguard would get this form wrong somewhere inside it.
bool needsOwnWalk(py::handle declared, int depth = 0) {
  // Plain classes, the common case, need no look-up of typing attributes.
  if (depth > 64 || PyType_Check(declared.ptr())) return false;
  if (py::isinstance(declared, typing().union_type)) return true;
  py::object origin = originOf(declared);
  if (origin.is_none()) return false;
  const Typing& t = typing();
  if (origin.is(t.literal) || (isIn(origin, t.sequences) && !origin.is(py::type::of(py::list()))) ||
      isIn(origin, t.sets))
    return true;
  for (py::handle arg : argsOf(declared))
    if (needsOwnWalk(arg, depth + 1)) return true;
  return false;
}

std::string typeName(py::handle declared) { return py::str(declared); }
std::string valueTypeName(py::handle value) { return py::str(py::type::of(value).attr("__qualname__")); }

[[noreturn]] void mismatch(const std::string& where, py::handle declared, py::handle value) {
  bind::raiseTypeError("type of " + where + " must be " + typeName(declared) + "; got " + valueTypeName(value) +
                       " instead");
}

void walk(const std::string& where, py::handle value, py::handle declared);

// The elements as they are when the check starts: a check may run the value's own code (an
// __eq__ of a Literal, an __instancecheck__), which may change the container.
void walkElements(const std::string& where, py::handle value, py::handle element_type) {
  size_t i = 0;
  for (py::handle element : bind::snapshot(value)) walk(where + "[" + std::to_string(i++) + "]", element, element_type);
}

void walk(const std::string& where, py::handle value, py::handle declared) {
  if (!needsOwnWalk(declared)) {
    typing().check_type(where, value, declared);
    return;
  }
  const Typing& t = typing();
  py::tuple args = argsOf(declared);
  if (isUnion(declared)) {
    for (py::handle member : args) {
      try {
        walk(where, value, member);
        return;
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
      }
    }
    mismatch(where, declared, value);
  }
  py::object origin = originOf(declared);
  if (origin.is(t.literal)) {
    for (py::handle allowed : args) {
      // 1 and True compare equal; a literal admits only values of its own type.
      if (!py::type::of(allowed).is(py::type::of(value))) continue;
      const int equal = PyObject_RichCompareBool(allowed.ptr(), value.ptr(), Py_EQ);
      if (equal < 0) PyErr_Clear();
      if (equal == 1) return;
    }
    mismatch(where, declared, value);
  }
  if (!py::isinstance(value, origin)) mismatch(where, declared, value);
  if (isIn(origin, t.sequences) || isIn(origin, t.sets)) {
    if (args.size() == 1) walkElements(where, value, args[0]);
    return;
  }
  if (isIn(origin, t.mappings)) {
    if (args.size() == 2) {
      for (py::handle item : bind::snapshot(value.attr("items")())) {
        walk("keys of " + where, item[py::int_(0)], args[0]);
        walk(where + "[" + std::string(py::repr(item[py::int_(0)])) + "]", item[py::int_(1)], args[1]);
      }
    }
    return;
  }
  if (origin.is(t.tuple_type)) {
    if (args.size() == 2 && args[1].ptr() == Py_Ellipsis) {
      walkElements(where, value, args[0]);
      return;
    }
    // Tuple[()] is the empty tuple.
    const bool empty = args.size() == 1 && py::isinstance<py::tuple>(args[0]) && py::len(args[0]) == 0;
    const size_t expected = empty ? 0 : args.size();
    if (py::len(value) != expected)
      bind::raiseTypeError(where + " has wrong number of elements (expected " + std::to_string(expected) + ", got " +
                           std::to_string(py::len(value)) + " instead)");
    for (size_t i = 0; i < expected; ++i) walk(where + "[" + std::to_string(i) + "]", value[py::int_(i)], args[i]);
    return;
  }
  // Any other form (Callable, Type, ...) with a fixable form only among its arguments: the
  // instance test above and typeguard's own check of the form.
  typing().check_type(where, value, declared);
}

}  // namespace

void checkType(py::handle value, py::handle declared) { walk("value", value, declared); }

}  // namespace halvorn::property
