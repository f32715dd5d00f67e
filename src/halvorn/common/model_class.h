// The one way to bind a model class (docs/bindings.md): what every model class needs is installed
// by the constructor, and accessors that only read or write one instance attribute take a line.
//
//   bind::ModelClass<Link>(m, "_Link", "One node of the tree of frames.")
//       .init([](py::object self, py::object name) { self.attr("_name") = name; }, py::arg("name"), "A link.")
//       .getter("name", "_name", "The link's name.")
//       .attribute("getJoint", "setJoint", "_joint", "The joint itself.", "Replace the joint.")
//       .def("setParent", [](py::object self, bind::Instance<Link> link) { ... }, py::arg("link"), "...");
//
// cls() is the underlying py::class_, for what the builder does not pass on (attributes of the
// class itself, def_readwrite, ...).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "common/instance.h"
#include "common/pyobject.h"
#include "common/record.h"
#include "common/shown.h"

namespace halvorn::bind {

namespace py = pybind11;

template <class T, class... Bases>
class ModelClass {
 public:
  using Class = py::class_<T, Bases...>;

  // State in the instance __dict__ (py::dynamic_attr), a no-argument C++ part that init() or
  // record() builds on, cycles through instances collected, and instances whose __init__ never
  // ran refused.
  ModelClass(py::handle scope, const char* name, const char* doc) : cls_(scope, name, py::dynamic_attr(), doc) {
    cls_.def(py::init<>());
    addDefaultPartMaker<T>(cls_);
    enableCycleCollection(cls_);
    refuseUnbuiltInstances(cls_);
  }

  Class& cls() { return cls_; }

  // The constructor: body(self, args...) runs with the Python instance (defineInit).
  template <class Body, class... Extra>
  ModelClass& init(Body body, const Extra&... extra) {
    defineInit<shown::Self<T>>(cls_, std::move(body), extra...);
    return *this;
  }

  // A dataclass-like constructor and text form over the fields (defineRecord).
  ModelClass& record(RecordSchema schema) {
    defineRecord<shown::Self<T>>(cls_, std::move(schema));
    return *this;
  }

  // A method; Instance<U> arguments are checked first (defChecked). Its self shows as the class.
  template <class F, class... Extra>
  ModelClass& def(const char* name, F&& f, const Extra&... extra) {
    defChecked(cls_, name, showingSelf<shown::Self<T>>(std::forward<F>(f)), extra...);
    return *this;
  }

  template <class F, class... Extra>
  ModelClass& defStatic(const char* name, F&& f, const Extra&... extra) {
    using Parameters = detail::BoundParameters<std::decay_t<F>>;
    if constexpr (Parameters::any) cls_.def_static(name, std::forward<F>(f), extra..., typename Parameters::Checks{});
    else cls_.def_static(name, std::forward<F>(f), extra...);
    return *this;
  }

  // Shows the collector the Python objects that the C++ part holds (visitHeldObjects).
  template <int (T::*Visit)(visitproc, void*) const>
  ModelClass& visitHeld() {
    visitHeldObjects(cls_, heldObjectsVisitor<T, Visit>());
    return *this;
  }

  // name() returns self.<attr> itself, shown as Result.
  template <class Result = py::object>
  ModelClass& getter(const char* name, const char* attr, const char* doc) {
    def(
        name, [attr = std::string(attr)](py::object self) -> Result { return self.attr(attr.c_str()); }, doc);
    return *this;
  }

  // name(value) stores value itself as self.<attr>; the keyword is attr without its leading
  // underscores (`_joint`: setJoint(joint)). With a class U, value must be an Instance<U>;
  // without, it is any object, shown as Value.
  template <class U = void, class Value = py::object>
  ModelClass& setter(const char* name, const char* attr, const char* doc) {
    const std::string key = attr;
    if constexpr (std::is_void_v<U>) {
      def(
          name, [key](py::object self, Value value) { py::setattr(self, key.c_str(), value); }, py::arg(keyword(attr)),
          doc);
    } else {
      def(name, [key](py::object self, Instance<U> value) { py::setattr(self, key.c_str(), value.object()); },
          py::arg(keyword(attr)), doc);
    }
    return *this;
  }

  // getter() and setter() of one attribute.
  template <class U = void, class Result = py::object, class Value = Result>
  ModelClass& attribute(const char* getter_name, const char* setter_name, const char* attr, const char* getter_doc,
                        const char* setter_doc) {
    getter<Result>(getter_name, attr, getter_doc);
    return setter<U, Value>(setter_name, attr, setter_doc);
  }

  // A read-only Python property whose value is self.<attr> itself, shown as Result.
  template <class Result = py::object>
  ModelClass& property(const char* name, const char* attr, const char* doc) {
    cls_.def_property_readonly(
        name, [attr = std::string(attr)](shown::Self<T> self) -> Result { return self.attr(attr.c_str()); }, doc);
    return *this;
  }

  template <class Getter, class Setter, class... Extra>
  ModelClass& defProperty(const char* name, Getter&& getter, Setter&& setter, const Extra&... extra) {
    cls_.def_property(name, showingSelf<shown::Self<T>>(std::forward<Getter>(getter)),
                      showingSelf<shown::Self<T>>(std::forward<Setter>(setter)), extra...);
    return *this;
  }

  template <class Getter, class... Extra>
  ModelClass& defPropertyReadonly(const char* name, Getter&& getter, const Extra&... extra) {
    cls_.def_property_readonly(name, showingSelf<shown::Self<T>>(std::forward<Getter>(getter)), extra...);
    return *this;
  }

 private:
  static const char* keyword(const char* attr) {
    while (*attr == '_') ++attr;
    return attr;
  }

  Class cls_;
};

}  // namespace halvorn::bind
