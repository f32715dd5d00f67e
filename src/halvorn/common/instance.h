// Arguments that must be instances of one of our bound classes (or of a Python subclass): the
// signature in help() names the class (`link: halvorn.dynamics._Link`), and any other object
// raises TypeError before the body runs.
//
//   bind::defChecked(cls, "setParent", [](py::object self, bind::Instance<Link> link) { ... },
//                    py::arg("link"));   // ModelClass::def does the same
//
// Defined through defChecked (ModelClass::def, ::defStatic and ::init use it) the text names the
// function: "setParent() expects a _Link, not int". Defined any other way, the argument is still
// checked when it is handed to the body: "expected _Link, got int".
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>
#include <utility>

namespace halvorn::bind {

namespace py = pybind11;

// The Python object itself (identity kept), known to be an instance of T's bound class.
template <class T>
class Instance {
 public:
  const py::object& object() const { return object_; }
  operator const py::object&() const { return object_; }
  // The C++ part; RuntimeError for an object whose __init__ never ran.
  T& cpp() const { return object_.template cast<T&>(); }

 private:
  template <class, class>
  friend class pybind11::detail::type_caster;
  py::object object_;
};

// The Python class bound for T; bound classes live as long as the interpreter.
template <class T>
py::handle boundClass() {
  static PyObject* const type = py::type::of<T>().ptr();
  return type;
}

// TypeError "expected {type's name}, got {obj's class name}" unless obj is an instance of type.
void requireInstance(py::handle obj, py::handle type);

namespace detail {

// TypeError "{function}() expects a {type's name}, not {obj's class name}".
[[noreturn]] void raiseNotAnInstance(const char* function, py::handle obj, py::handle type);

template <class A>
struct InstanceArgument : std::false_type {};
template <class T>
struct InstanceArgument<Instance<T>> : std::true_type {
  using Class = T;
};

template <class A>
void checkArgument(const pybind11::detail::function_call& call, size_t index) {
  using Arg = InstanceArgument<std::decay_t<A>>;
  if constexpr (Arg::value) {
    py::handle obj = call.args[index];
    py::handle type = boundClass<typename Arg::Class>();
    if (!py::isinstance(obj, type)) raiseNotAnInstance(call.func.name, obj, type);
  }
}

// The call annotation that checks the Instance<T> arguments of a function with parameters A...
// (self first for methods) before the call, naming the function in the error.
template <class... A>
struct InstanceChecks {};

template <class... A>
struct Parameters {
  using Checks = InstanceChecks<A...>;
  static constexpr bool any = (InstanceArgument<std::decay_t<A>>::value || ...);
};
template <class M>
struct CallOperator;
template <class C, class R, class... A>
struct CallOperator<R (C::*)(A...)> : Parameters<A...> {};
template <class C, class R, class... A>
struct CallOperator<R (C::*)(A...) const> : Parameters<A...> {};

// The parameter types of what pybind11 binds: a callable object, a function, a member function
// (whose object comes first).
template <class F>
struct BoundParameters : CallOperator<decltype(&F::operator())> {};
template <class R, class... A>
struct BoundParameters<R (*)(A...)> : Parameters<A...> {};
template <class R, class C, class... A>
struct BoundParameters<R (C::*)(A...)> : Parameters<C*, A...> {};
template <class R, class C, class... A>
struct BoundParameters<R (C::*)(A...) const> : Parameters<const C*, A...> {};

// The bound function with its first parameter (the instance, taken as py::object or py::handle)
// shown as Self: the same body, called with the same object.
template <class Self, class F, class R, class First, class... A>
auto withShownSelf(F&& f, Parameters<First, A...>*, R*) {
  return [f = std::forward<F>(f)](Self self, A... args) -> R { return f(std::move(self), std::forward<A>(args)...); };
}

template <class First>
constexpr bool isPlainObject =
    std::is_same_v<std::decay_t<First>, py::object> || std::is_same_v<std::decay_t<First>, py::handle>;

// What showingSelf needs of a lambda or a function: whether its first parameter is a plain
// object, its parameters and its result. Member functions (whose object is a C++ part) are left.
template <class F, class = void>
struct SelfTaking : std::false_type {};
template <class R, class First, class... A>
struct SelfTaking<R (*)(First, A...)> : std::bool_constant<isPlainObject<First>> {
  using List = Parameters<First, A...>;
  using Result = R;
};
template <class M>
struct OperatorTaking : std::false_type {};
template <class C, class R, class First, class... A>
struct OperatorTaking<R (C::*)(First, A...) const> : SelfTaking<R (*)(First, A...)> {};
template <class C, class R, class First, class... A>
struct OperatorTaking<R (C::*)(First, A...)> : SelfTaking<R (*)(First, A...)> {};
template <class F>
struct SelfTaking<F, std::void_t<decltype(&F::operator())>> : OperatorTaking<decltype(&F::operator())> {};

}  // namespace detail

// f itself, or, when its first parameter is the instance as a plain py::object or py::handle, f
// with that parameter shown as Self (help() names the class, not `object`).
template <class Self, class F>
decltype(auto) showingSelf(F&& f) {
  using Taking = detail::SelfTaking<std::decay_t<F>>;
  if constexpr (Taking::value) {
    return detail::withShownSelf<Self>(std::forward<F>(f), static_cast<typename Taking::List*>(nullptr),
                                       static_cast<typename Taking::Result*>(nullptr));
  } else {
    return std::forward<F>(f);
  }
}

// Defines name on cls (a py::class_ or a module) with the Instance<T> checks of f added.
template <class Scope, class F, class... Extra>
Scope& defChecked(Scope& scope, const char* name, F&& f, const Extra&... extra) {
  using Parameters = detail::BoundParameters<std::decay_t<F>>;
  if constexpr (Parameters::any) scope.def(name, std::forward<F>(f), extra..., typename Parameters::Checks{});
  else scope.def(name, std::forward<F>(f), extra...);
  return scope;
}

}  // namespace halvorn::bind

namespace pybind11::detail {

template <class... A>
struct process_attribute<halvorn::bind::detail::InstanceChecks<A...>>
    : process_attribute_default<halvorn::bind::detail::InstanceChecks<A...>> {
  static void precall(function_call& call) {
    size_t index = 0;
    (halvorn::bind::detail::checkArgument<A>(call, index++), ...);
  }
};

template <class T>
class type_caster<halvorn::bind::Instance<T>> {
 public:
  using Value = halvorn::bind::Instance<T>;
  static constexpr auto name = const_name<T>();
  template <class U>
  using cast_op_type = movable_cast_op_type<U>;

  // Any object loads: the annotation's check comes after loading, and names the function.
  bool load(handle src, bool) {
    if (!src) return false;
    value.object_ = reinterpret_borrow<object>(src);
    return true;
  }
  static handle cast(const Value& src, return_value_policy, handle) { return src.object().inc_ref(); }

  operator Value*() { return &checked(); }
  operator Value&() { return checked(); }
  operator Value&&() && { return std::move(checked()); }

 private:
  Value& checked() {
    halvorn::bind::requireInstance(value.object_, halvorn::bind::boundClass<T>());
    return value;
  }
  Value value;
};

}  // namespace pybind11::detail
