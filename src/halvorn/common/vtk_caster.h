// VTK objects across the binding boundary as the real Python objects of `vtkmodules`.
//
// Include this header in every translation unit that takes or returns VTK objects, so a bound
// signature can say `vtkActor*` or `vtkSmartPointer<vtkActor>` and a script sees a
// `vtkmodules` object it can add to its own renderer. The bridge is VTK's own wrapping utility
// (VTK::WrappingPythonCore), which keeps one map from C++ object to Python wrapper for the whole
// process, so an object handed out twice is the same Python object while Python holds it.
//
// The Python class of a returned object is the most derived class whose vtkmodules module has
// been imported (a vtkPLYReader comes back as a vtkPolyDataAlgorithm until vtkIOPLY is loaded):
// a module that hands out objects imports the vtkmodules they live in (`importVtkModules`).
#pragma once

#include <pybind11/pybind11.h>

#include <vtkObjectBase.h>
#include <vtkPythonUtil.h>
#include <vtkSmartPointer.h>

#include <initializer_list>
#include <string>
#include <type_traits>

namespace halvorn::bind {

// A VTK object or None (a null pointer), in and out; signatures show Optional[T].
template <typename T>
struct OrNone {
  T* pointer = nullptr;
  operator T*() const { return pointer; }
};

}  // namespace halvorn::bind

namespace pybind11::detail {

template <typename T>
struct type_caster<T, enable_if_t<std::is_base_of<vtkObjectBase, T>::value>> {
 public:
  static constexpr auto name = const_name<T>();
  template <typename U>
  using cast_op_type = pybind11::detail::cast_op_type<U>;

  // None loads as a null pointer (pybind11's rule for pointer arguments); a reference argument
  // refuses it rather than binding to null.
  operator T*() { return value_; }
  operator T&() {
    if (!value_) throw reference_cast_error();
    return *value_;
  }

  bool load(handle src, bool /*convert*/) {
    if (src.is_none()) {
      value_ = nullptr;
      return true;
    }
    vtkObjectBase* object = vtkPythonUtil::GetPointerFromObject(src.ptr(), "vtkObjectBase");
    if (!object) {
      PyErr_Clear();  // not a VTK object: let pybind11 try the next overload or raise TypeError
      return false;
    }
    value_ = dynamic_cast<T*>(object);
    return value_ != nullptr;
  }

  // A new reference; the Python wrapper holds its own VTK reference, so the object lives as long
  // as either side keeps it.
  static handle cast(const T* src, return_value_policy /*policy*/, handle /*parent*/) {
    if (!src) return none().release();
    return vtkPythonUtil::GetObjectFromPointer(const_cast<T*>(src));
  }
  static handle cast(const T& src, return_value_policy policy, handle parent) { return cast(&src, policy, parent); }

 private:
  T* value_ = nullptr;
};

template <typename T>
struct type_caster<halvorn::bind::OrNone<T>> {
  PYBIND11_TYPE_CASTER(halvorn::bind::OrNone<T>, const_name("Optional[") + const_name<T>() + const_name("]"));
  bool load(handle src, bool convert) {
    make_caster<T> inner;
    if (!inner.load(src, convert)) return false;
    value.pointer = cast_op<T*>(inner);
    return true;
  }
  static handle cast(const halvorn::bind::OrNone<T>& src, return_value_policy policy, handle parent) {
    return make_caster<T>::cast(src.pointer, policy, parent);
  }
};

template <typename T>
struct type_caster<vtkSmartPointer<T>> {
  PYBIND11_TYPE_CASTER(vtkSmartPointer<T>, const_name<T>());

  bool load(handle src, bool convert) {
    make_caster<T> inner;
    if (!inner.load(src, convert)) return false;
    value = cast_op<T*>(inner);
    return true;
  }
  static handle cast(const vtkSmartPointer<T>& src, return_value_policy policy, handle parent) {
    return make_caster<T>::cast(src.GetPointer(), policy, parent);
  }
};

}  // namespace pybind11::detail

namespace halvorn::bind {

// Registers the Python classes of these vtkmodules (e.g. "vtkRenderingOpenGL2"), so objects made
// in C++ reach Python as their own class.
inline void importVtkModules(std::initializer_list<const char*> names) {
  for (const char* name : names) pybind11::module_::import((std::string("vtkmodules.") + name).c_str());
}

// The C++ object of a Python VTK object of class T (or a subclass), else nullptr (also for None).
template <typename T>
T* vtkObjectOf(pybind11::handle object) {
  pybind11::detail::make_caster<T> caster;
  if (!caster.load(object, false)) return nullptr;
  return pybind11::detail::cast_op<T*>(caster);
}

}  // namespace halvorn::bind
