// Model classes are Python objects first: helpers for C++ classes that Python code subclasses.
//
// The pattern (docs/bindings.md tells it in full):
// - bind the class with py::dynamic_attr() and py::init<>(), so its state can live in the
//   instance __dict__ where Python and its garbage collector see it;
// - give it a constructor whose body receives the Python instance (defineInit below), for
//   registration, options closures and class constants read through the object;
// - call methods that a subclass may override through the Python object (callMethod), and take a
//   direct C++ path only for an object of exactly our type (isExactly);
// - let Python own every model object: C++ holds py::object (or HeldValue for value objects it
//   reads in hot paths), never a shared_ptr to the C++ part of a Python subclass.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/instance.h"

namespace halvorn::bind {

namespace py = pybind11;

// Builds the C++ part of `self` that belongs to `cls` by calling `cpp_init` (the class's
// py::init<>() constructor) unless it is built already, then builds every other C++ part of self
// that is still missing with its own no-argument constructor: the protocol bases that a Python
// class lists beside a model class (class X(WithProperties, _WithConfig)) hold no data.
void constructCppParts(py::handle cls, const py::object& cpp_init, py::handle self);

// Makes a new default C++ part of a class for constructCppParts, which then builds the class's
// own part without the Python call of its py::init<>() (doing what that call does: the value,
// then its holder). Classes without one are built through that call.
using PartMaker = void* (*)();
void addPartMaker(py::handle cls, PartMaker make);
template <class T>
void addDefaultPartMaker(py::handle cls) {
  addPartMaker(cls, [] { return static_cast<void*>(py::detail::initimpl::construct_or_initialize<T>()); });
}

// Lets the garbage collector free reference cycles through instances of a py::dynamic_attr()
// class and of its Python subclasses. defineInit and defineRecord call it.
void enableCycleCollection(py::handle cls);

// Makes every use of the C++ part of an instance of `cls` (or of a Python subclass) whose
// __init__ never ran (an object made by cls.__new__, or by copy.copy) raise RuntimeError. Without
// it pybind11 hands methods a fresh block of uninitialised memory as that part. defineInit and
// defineRecord call it.
void refuseUnbuiltInstances(py::handle cls);

// Shows the collector the Python objects that instances of cls (and of its subclasses) hold in C++
// members (HeldValue): a Python subclass of a value class has a __dict__ and may refer back.
using HeldObjectsVisitor = int (*)(PyObject* self, visitproc visit, void* arg);
void visitHeldObjects(py::handle cls, HeldObjectsVisitor visitor);

// The visitor for class T: visit(T&, visit, arg) is called for every instance whose C++ part is
// built. Usage: bind::visitHeldObjects(cls, bind::heldObjectsVisitor<Joint, &Joint::visitHeld>());
template <class T, int (T::*Visit)(visitproc, void*) const>
HeldObjectsVisitor heldObjectsVisitor() {
  return [](PyObject* self, visitproc visit, void* arg) -> int {
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    auto value_and_holder = instance->get_value_and_holder(py::detail::get_type_info(typeid(T)), false);
    if (!value_and_holder || !value_and_holder.holder_constructed()) return 0;
    return (static_cast<const T*>(value_and_holder.value_ptr())->*Visit)(visit, arg);
  };
}

namespace detail {

template <class F>
struct CallSignature : CallSignature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct CallSignature<R (C::*)(A...) const> {
  using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct CallSignature<R (C::*)(A...)> {
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct CallSignature<R (*)(A...)> {
  using Args = std::tuple<A...>;
};

template <class Shown, class Args>
struct InitDefiner;
template <class Shown, class Self, class... A>
struct InitDefiner<Shown, std::tuple<Self, A...>> {
  static_assert(std::is_same_v<std::decay_t<Self>, py::object>, "the body's first parameter is the instance (py::object)");
  template <class Body, class... Extra>
  static void define(py::handle cls, Body body, const Extra&... extra) {
    enableCycleCollection(cls);
    refuseUnbuiltInstances(cls);
    py::object cpp_init = cls.attr("__init__");
    py::object owner = py::reinterpret_borrow<py::object>(cls);
    auto init = [owner, cpp_init, body](Shown self, A... args) {
      constructCppParts(owner, cpp_init, self);
      body(self, std::forward<A>(args)...);
    };
    using Checked = Parameters<py::object, A...>;
    if constexpr (Checked::any)
      cls.attr("__init__") =
          py::cpp_function(init, py::name("__init__"), py::is_method(cls), extra..., typename Checked::Checks{});
    else
      cls.attr("__init__") = py::cpp_function(init, py::name("__init__"), py::is_method(cls), extra...);
  }
};

}  // namespace detail

// Replaces the __init__ of `cls` (bound with py::init<>()) by one that first builds the C++ part
// and then runs body(self, args...) with the Python instance. `extra` are the usual pybind11
// annotations of the arguments after self (py::arg("name"), defaults) and a docstring.
//
//   py::class_<Thing> cls(m, "Thing", py::dynamic_attr());
//   cls.def(py::init<>());
//   bind::defineInit(cls, [](py::object self, py::object name) { self.attr("_name") = name; },
//                    py::arg("name"), "A thing called name.");
//
// A Python subclass calls it as usual: super().__init__(name="x"). C++ subclasses run the base's
// C++ body themselves (a static function of the base class), never the base's Python __init__.
// Self is what the signature shows the instance as (ModelClass gives its class).
template <class Self = py::object, class Body, class... Extra>
void defineInit(py::handle cls, Body body, const Extra&... extra) {
  using Args = typename detail::CallSignature<Body>::Args;
  detail::InitDefiner<Self, Args>::define(cls, std::move(body), extra...);
}

// bool(value): Python's truth test, which may run __bool__ or __len__ of any class.
bool isTrue(py::handle value);

// The method or attribute name as an interned str: kept once per literal (or text that stays
// where it is), made anew for any other text.
py::object methodName(const char* name);

// self.name(args...): the override of a Python subclass, if any, is the one called.
template <class... A>
py::object callMethod(py::handle self, const char* name, A&&... args) {
  PyObject* method = PyObject_GetAttr(self.ptr(), methodName(name).ptr());
  if (!method) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(method)(std::forward<A>(args)...);
}

// Whether obj is an instance of exactly the pybind11 class of T, not of a Python subclass, so that
// calling T's C++ methods directly skips no override.
template <class T>
bool isExactly(py::handle obj) {
  // Bound classes live as long as the interpreter: look T's up once.
  static PyTypeObject* const type = reinterpret_cast<PyTypeObject*>(py::type::of<T>().ptr());
  return Py_TYPE(obj.ptr()) == type;
}

// The C++ part of an object that isExactly<T>: no caster, no type walk (hot paths).
template <class T>
T& exactCppPart(py::handle obj) {
  auto* instance = reinterpret_cast<py::detail::instance*>(obj.ptr());
  // The caster also raises for an object whose __init__ never ran (no C++ part yet).
  if (!instance->simple_layout || !instance->simple_value_holder[0]) return obj.cast<T&>();
  return *static_cast<T*>(instance->simple_value_holder[0]);
}

// The C++ part of an object that isExactly<T>, or nullptr while it has none (its __init__ never
// ran): for walks that fall back to the Python path rather than raise.
template <class T>
T* builtCppPart(py::handle obj) {
  auto* instance = reinterpret_cast<py::detail::instance*>(obj.ptr());
  if (instance->simple_layout) return static_cast<T*>(instance->simple_value_holder[0]);
  auto part = instance->get_value_and_holder(py::detail::get_type_info(typeid(T)), false);
  return part && part.holder_constructed() ? static_cast<T*>(part.value_ptr()) : nullptr;
}

// The C++ part of an object of exactly T's class, or nullptr for any other object (a Python
// subclass, which may override T's methods) and while it has no part: the one test a walk makes
// before it runs T's methods in C++ rather than through Python.
template <class T>
T* exactPart(py::handle obj) {
  return isExactly<T>(obj) ? builtCppPart<T>(obj) : nullptr;
}

namespace detail {
// Makes `entry` the vectorcall of a function bound by pybind11 and returns pybind11's C entry.
PyCFunctionWithKeywords setVectorcall(py::handle function, vectorcallfunc entry);
// Calls pybind11's entry with the arguments packed as a tuple and a dict, as Python would have.
PyObject* callPacked(PyCFunctionWithKeywords general, PyObject* function, PyObject* const* args, size_t nargsf,
                     PyObject* kwnames);
template <PyObject* (*Fast)(PyObject* const* args, Py_ssize_t nargs)>
struct FastEntry {
  static inline PyCFunctionWithKeywords general = nullptr;  // pybind11's, the same for every function
  static PyObject* call(PyObject* function, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    if (!kwnames) {
      if (PyObject* result = Fast(args, PyVectorcall_NARGS(nargsf))) return result;
      if (PyErr_Occurred()) return nullptr;
    }
    return callPacked(general, function, args, nargsf, kwnames);
  }
};
}  // namespace detail

// Puts Fast in front of pybind11's handling of calls to a method of a bound class:
// Fast(args, nargs) (positional arguments only, self first) returns a new reference; or null with
// a Python error set, which the call raises; or null with none, which hands the call to pybind11
// exactly as before (overloads, conversions, error texts). The function object, its name, signature and docstring stay as they
// are, and the call skips the argument tuple. For the few calls whose argument matching costs
// more than their work (a @ b on poses); Fast takes only what it is sure of (objects of exactly
// our classes, with their C++ parts built).
template <PyObject* (*Fast)(PyObject* const* args, Py_ssize_t nargs)>
void addFastPath(py::handle cls, const char* method) {
  using Entry = detail::FastEntry<Fast>;
  Entry::general = detail::setVectorcall(
      py::handle(PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, method)), &Entry::call);
}

// In the catch (...) block of a fast path: sets the Python error for the C++ exception in flight,
// as pybind11's dispatcher would, and returns null (what the fast path returns for it).
PyObject* raiseInFlight();

// obj.__dict__[name], borrowed, read without a Python call (hot walks over model objects); a null
// handle when there is no such entry. `name` must be a string literal (its address keys a cache).
py::handle dictItem(py::handle obj, const char* name);

// The interned str of a string literal, made once (the literal's address keys the cache).
PyObject* internedName(const char* name);

// An attribute name interned once, for the hottest walks, which skip even dictItem's cache:
//   static const bind::Name parent_name("_parent");
//   py::handle parent = bind::dictItem(link, parent_name);
class Name {
 public:
  explicit Name(const char* name);
  PyObject* ptr() const { return key_; }

 private:
  PyObject* key_;  // never freed: a name lives as long as the interpreter
};
py::handle dictItem(py::handle obj, const Name& name);

// The instance __dict__ of obj, borrowed (made when the interpreter keeps the attributes inline),
// or nullptr.
PyObject* instanceDict(py::handle obj);

// Whether a dict may have been written since it was stamped. Python 3.10 and 3.11 give every dict
// a version that changes with each write and is never reused, so checks of entries can be skipped
// while it stands; on later versions every dict counts as possibly written.
class DictStamp {
 public:
  bool unchanged(PyObject* dict) const {
#if PY_VERSION_HEX < 0x030C0000
    return dict && dict == dict_ && reinterpret_cast<PyDictObject*>(dict)->ma_version_tag == version_;
#else
    (void)dict;
    return false;
#endif
  }
  void stamp(PyObject* dict) {
#if PY_VERSION_HEX < 0x030C0000
    dict_ = dict;
    version_ = dict ? reinterpret_cast<PyDictObject*>(dict)->ma_version_tag : 0;
#else
    (void)dict;
#endif
  }

 private:
  PyObject* dict_ = nullptr;  // compared only
  uint64_t version_ = 0;
};

// obj.__dict__[name] = value without the attribute protocol, for objects of exactly our classes
// (which define no descriptor of that name). Same rule for `name` as dictItem.
void setDictItem(py::handle obj, const char* name, py::handle value);
void setDictItem(py::handle obj, const Name& name, py::handle value);

// Strong references to the values (or the key-value pairs) of a dict, taken before a walk makes
// any Python call that could change the dict or free what it held. TypeError for a non-dict.
std::vector<py::object> dictValues(py::handle dict);
std::vector<std::pair<py::object, py::object>> dictItems(py::handle dict);

// The items of any iterable as a tuple: a walk over it survives Python code that empties or
// resizes the original (pybind11's list iterators read the list's item array directly). Walk this,
// never py::list(x): of a list, that is the very same list. A repeated field of a message is read
// by index (iterating one raises and drops an IndexError at its end).
py::tuple snapshot(py::handle iterable);

// The module of that name, imported at the first call and kept. Its attributes are still read at
// each use, so a class a script replaces in it is the one used. `name` is a string literal.
py::module_& importedModule(const char* name);

// A new list of the items of any iterable, also when it is a list already (py::list(x) is then x
// itself): for results documented as new lists, and for lists sorted or edited in place.
py::list listCopy(py::handle iterable);

[[noreturn]] void raiseNothingHeld(py::handle type);

// A Python-owned value object (a Pose, say) that C++ reads in hot paths: the Python object is
// kept, so identity is preserved and Python stays its owner, and the pointer to its C++ part is
// cached. Only for values that cannot refer back to their holder (the garbage collector does not
// see this reference). As a parameter type it names T in help() and raises reset()'s TypeError
// for any other object.
template <class T>
class HeldValue {
 public:
  HeldValue() = default;
  explicit HeldValue(py::object obj) { reset(std::move(obj)); }

  // TypeError for an object that is not a T (or a subclass of it).
  void reset(py::object obj) {
    // Exactly T with its part built needs no caster (a pose held by each move of an effector).
    T* cpp = isExactly<T>(obj) ? builtCppPart<T>(obj) : nullptr;
    if (!cpp) {
      requireInstance(obj, boundClass<T>());
      cpp = &obj.template cast<T&>();
    }
    object_ = std::move(obj);
    cpp_ = cpp;
  }
  const py::object& object() const { return object_; }
  // For a class's visitor of held objects (visitHeldObjects).
  int visit(visitproc visit, void* arg) const {
    Py_VISIT(object_.ptr());
    return 0;
  }
  // RuntimeError while nothing is held (an owner whose __init__ stopped before setting it).
  T& operator*() const { return *get(); }
  T* operator->() const { return get(); }
  explicit operator bool() const { return cpp_ != nullptr; }

 private:
  T* get() const {
    if (!cpp_) raiseNothingHeld(py::type::of<T>());
    return cpp_;
  }

  py::object object_;
  T* cpp_ = nullptr;
};

}  // namespace halvorn::bind

namespace pybind11::detail {

template <class T>
struct type_caster<halvorn::bind::HeldValue<T>> {
  PYBIND11_TYPE_CASTER(halvorn::bind::HeldValue<T>, const_name<T>());
  bool load(handle src, bool) {
    value.reset(reinterpret_borrow<object>(src));
    return true;
  }
  static handle cast(const halvorn::bind::HeldValue<T>& src, return_value_policy, handle) {
    return src.object().inc_ref();
  }
};

}  // namespace pybind11::detail
