/*
 * Makes a failing __init__ of a Python subclass withdraw the half-built object. The wrapper is
 * compiled from Python source, and an __init_subclass__ hook on cls applies it to subclasses
 * created afterwards.
 */
#include "common/construct_guard.h"

#include <pybind11/eval.h>

namespace halvorn::bind {
namespace {

// Written in Python so that the wrapper keeps the signature and help of the subclass's __init__.
const char* const kGuardSource = R"(
import functools

def guard(init, withdraw):
    @functools.wraps(init)
    def __init__(self, *args, **kwargs):
        try:
            init(self, *args, **kwargs)
        except BaseException:
            withdraw(self)
            raise
    return __init__
)";

}  // namespace

void guardSubclassConstructors(py::handle cls, Withdraw withdraw) {
  py::dict scope;
  py::exec(kGuardSource, scope);
  py::object guard = scope["guard"];
  py::object withdraw_function = py::cpp_function([withdraw](py::handle self) { withdraw(self); });
  py::object owner = py::reinterpret_borrow<py::object>(cls);
  py::object hook = py::cpp_function([owner, guard, withdraw_function](py::object subclass, py::kwargs kwargs) {
    py::module_::import("builtins").attr("super")(owner, subclass).attr("__init_subclass__")(**kwargs);
    py::object own = subclass.attr("__dict__");
    // An inherited __init__ is left alone, as it was handled where it was defined. When a wrapped
    // __init__ calls another wrapped one that raises, withdraw runs twice for the same object.
    if (own.contains("__init__")) subclass.attr("__init__") = guard(own["__init__"], withdraw_function);
  });
  cls.attr("__init_subclass__") = py::module_::import("builtins").attr("classmethod")(hook);
}

}  // namespace halvorn::bind
