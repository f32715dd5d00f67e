// Constructors that need the Python instance.
//
// A pybind11 constructor runs before the C++ object has a Python object, so it cannot read class
// constants through the instance (a Python subclass's own values) or keep Python objects in the
// instance __dict__. `defineInitWithSelf` gives the class an __init__ that first builds the C++
// object with the class's bound no-argument constructor (`py::init<>()`, which also picks the
// trampoline for Python subclasses) and then runs `body(self, args...)`.
//
//   py::class_<Group, std::shared_ptr<Group>> cls(m, "Group", py::dynamic_attr());
//   cls.def(py::init<>());
//   bind::defineInitWithSelf(cls, [](py::object self, py::list elements) { ... },
//                            py::arg("elements"), "doc");
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace halvorn::bind {

namespace py = pybind11;

namespace detail {

template <typename Signature>
struct InitWithSelf;

template <typename Return, typename... Args>
struct InitWithSelf<Return(py::object, Args...)> {
  template <typename Class, typename Body, typename... Extra>
  static void define(Class& cls, Body&& body, const Extra&... extra) {
    py::object construct = cls.attr("__init__");
    // Replaces, not overloads, the bound constructor: no sibling, so a call that does not match
    // `body` raises TypeError instead of silently building a half-initialised object.
    cls.attr("__init__") = py::cpp_function(
        [construct, body = std::forward<Body>(body)](py::object self, Args... args) {
          construct(self);
          body(self, std::forward<Args>(args)...);
        },
        py::name("__init__"), py::is_method(cls), extra...);
  }
};

}  // namespace detail

template <typename Class, typename Body, typename... Extra>
void defineInitWithSelf(Class& cls, Body&& body, const Extra&... extra) {
  using Signature = py::detail::function_signature_t<std::remove_reference_t<Body>>;
  detail::InitWithSelf<Signature>::define(cls, std::forward<Body>(body), extra...);
}

}  // namespace halvorn::bind
