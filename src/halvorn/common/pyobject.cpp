#include "common/pyobject.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace halvorn::bind {
namespace {

// pybind11's traverse of a py::dynamic_attr() class visits the instance __dict__. On Python 3.11+
// the traverse of a Python subclass (subtype_traverse) visits that managed dict too before calling
// the base's: visited twice, the dict ends the collector's count below zero and every cycle through
// the object is kept forever (an owner whose properties hold its bound methods is such a cycle).
std::unordered_map<PyTypeObject*, HeldObjectsVisitor>& heldObjectVisitors() {
  static auto* visitors = new std::unordered_map<PyTypeObject*, HeldObjectsVisitor>();  // classes live forever
  return *visitors;
}

extern "C" int traverseInstance(PyObject* self, visitproc visit, void* arg) {
  PyTypeObject* type = Py_TYPE(self);
  for (PyTypeObject* base = type; base; base = base->tp_base) {
    auto it = heldObjectVisitors().find(base);
    if (it == heldObjectVisitors().end()) continue;
    if (const int result = it->second(self, visit, arg)) return result;
    break;
  }
  bool dict_visited = false;
#if PY_VERSION_HEX >= 0x030B0000
  dict_visited = type->tp_traverse != traverseInstance && (type->tp_flags & Py_TPFLAGS_MANAGED_DICT);
#endif
  if (!dict_visited) {
    PyObject** dict = _PyObject_GetDictPtr(self);
    if (dict) Py_VISIT(*dict);
  }
  Py_VISIT(type);
  return 0;
}

// pybind11 calls a class's operator_new only to make up the C++ part of an instance that has
// none, just before handing it to a method.
void* refuseUnbuiltPart(std::size_t) {
  throw std::runtime_error("The object was never initialised: its __init__ did not run");
}

}  // namespace

void refuseUnbuiltInstances(py::handle cls) {
  auto* type = py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(cls.ptr()));
  if (type) type->operator_new = refuseUnbuiltPart;
}

void raiseNothingHeld(py::handle type) {
  throw std::runtime_error("No " + std::string(py::str(type.attr("__name__"))) +
                           " is held: its owner's __init__ did not complete");
}

void visitHeldObjects(py::handle cls, HeldObjectsVisitor visitor) {
  enableCycleCollection(cls);
  heldObjectVisitors()[reinterpret_cast<PyTypeObject*>(cls.ptr())] = visitor;
}

void enableCycleCollection(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  if (type->tp_traverse) type->tp_traverse = traverseInstance;
}

namespace {

std::unordered_map<const py::detail::type_info*, PartMaker>& partMakers() {
  static auto* makers = new std::unordered_map<const py::detail::type_info*, PartMaker>();  // classes live forever
  return *makers;
}

// The class's own part (what cpp_init, its py::init<>(), would build), made directly when the
// class has a maker.
void constructOwnPart(py::detail::value_and_holder part, py::handle self, const py::object& cpp_init) {
  auto it = partMakers().find(part.type);
  if (it == partMakers().end()) {
    cpp_init(self);
    return;
  }
  if (part.instance_registered()) return;  // as pybind11 ignores a second __init__
  part.value_ptr() = it->second();
  part.type->init_instance(part.inst, nullptr);
}

}  // namespace

void addPartMaker(py::handle cls, PartMaker make) {
  partMakers()[py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(cls.ptr()))] = make;
}

void constructCppParts(py::handle cls, const py::object& cpp_init, py::handle self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
  auto* type = py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(cls.ptr()));
  if (!type || !py::isinstance(self, cls)) throw py::type_error("__init__ of a wrong instance");
  auto own = inst->get_value_and_holder(type);
  if (!own.holder_constructed()) constructOwnPart(own, self, cpp_init);
  // The other parts by their classes' own __init__, which may do more than build the part.
  for (auto part : py::detail::values_and_holders(inst)) {
    if (part.holder_constructed()) continue;
    py::handle(reinterpret_cast<PyObject*>(part.type->type)).attr("__init__")(self);
  }
}

PyCFunctionWithKeywords detail::setVectorcall(py::handle function, vectorcallfunc entry) {
  PyObject* f = function.ptr();
  if (f && PyInstanceMethod_Check(f)) f = PyInstanceMethod_GET_FUNCTION(f);
  // A function pybind11 made: arguments as a tuple and a dict, its record in a capsule, called
  // through tp_call until now.
  if (!f || !PyCFunction_Check(f) || PyCFunction_GET_FLAGS(f) != (METH_VARARGS | METH_KEYWORDS) ||
      !PyCapsule_CheckExact(PyCFunction_GET_SELF(f)) || reinterpret_cast<PyCFunctionObject*>(f)->vectorcall)
    throw std::logic_error("addFastPath: not a method bound with pybind11");
  reinterpret_cast<PyCFunctionObject*>(f)->vectorcall = entry;
  return reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(PyCFunction_GET_FUNCTION(f)));
}

PyObject* detail::callPacked(PyCFunctionWithKeywords general, PyObject* function, PyObject* const* args,
                             size_t nargsf, PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  py::tuple positional(nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(positional.ptr(), i, py::handle(args[i]).inc_ref().ptr());
  py::object keywords;
  if (nkw) {
    keywords = py::dict();
    for (Py_ssize_t i = 0; i < nkw; ++i)
      if (PyDict_SetItem(keywords.ptr(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) return nullptr;
  }
  return general(PyCFunction_GET_SELF(function), positional.ptr(), keywords.ptr());
}

PyObject* raiseInFlight() {
  try {
    throw;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (...) {
    if (!py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators) &&
        !py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators))
      PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
  }
  return nullptr;
}

bool isTrue(py::handle value) {
  const int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth == 1;
}

PyObject* internedName(const char* name) {
  // Hot walks ask for the same few literals again and again: a direct-mapped cache in front of
  // the map answers them without hashing into it (all under the GIL).
  struct Slot {
    const char* key;
    PyObject* value;
  };
  static Slot recent[256];
  const auto address = reinterpret_cast<std::uintptr_t>(name);
  Slot& slot = recent[(address ^ (address >> 8)) & 255];
  if (slot.key == name) return slot.value;
  static auto* keys = new std::unordered_map<const char*, PyObject*>();  // interned names, never freed
  auto it = keys->find(name);
  if (it == keys->end()) it = keys->emplace(name, PyUnicode_InternFromString(name)).first;
  slot = {name, it->second};
  return it->second;
}

namespace {

// The instance dict's slot; the common cases (a bound class's own dict slot) without a call.
PyObject** dictSlot(PyObject* obj) {
  const Py_ssize_t offset = Py_TYPE(obj)->tp_dictoffset;
  if (offset > 0) return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
  // Python 3.11 keeps a managed dict in the object's pre-header: the values pointer four words
  // before the object, the dict pointer three. Once the dict is made (the values pointer then null),
  // its slot is what _PyObject_GetDictPtr answers; before, that call makes it.
  if (PyType_HasFeature(Py_TYPE(obj), Py_TPFLAGS_MANAGED_DICT) && !reinterpret_cast<void**>(obj)[-4])
    return reinterpret_cast<PyObject**>(obj) - 3;
#endif
  return _PyObject_GetDictPtr(obj);
}

PyObject* instanceDictOf(PyObject* obj) {
  PyObject** dict = dictSlot(obj);
  return dict ? *dict : nullptr;
}

py::handle dictItemOf(py::handle obj, PyObject* key) {
  PyObject** dict = dictSlot(obj.ptr());
  if (!dict || !*dict) return py::handle();
  PyObject* item = PyDict_GetItemWithError(*dict, key);
  // As PyDict_GetItem: an error of a key's own __eq__ reads as a missing entry.
  if (!item && PyErr_Occurred()) PyErr_Clear();
  return py::handle(item);
}

void setDictItemOf(py::handle obj, PyObject* key, py::handle value) {
  PyObject** dict = dictSlot(obj.ptr());
  if (!dict) throw py::type_error("The object has no instance dictionary");
  if (!*dict) {
    *dict = PyDict_New();
    if (!*dict) throw py::error_already_set();
  }
  if (PyDict_SetItem(*dict, key, value.ptr()) != 0) throw py::error_already_set();
}

}  // namespace

Name::Name(const char* name) : key_(PyUnicode_InternFromString(name)) {
  if (!key_) throw py::error_already_set();
}

py::handle dictItem(py::handle obj, const char* name) { return dictItemOf(obj, internedName(name)); }
py::handle dictItem(py::handle obj, const Name& name) { return dictItemOf(obj, name.ptr()); }

PyObject* instanceDict(py::handle obj) { return instanceDictOf(obj.ptr()); }

void setDictItem(py::handle obj, const char* name, py::handle value) { setDictItemOf(obj, internedName(name), value); }
void setDictItem(py::handle obj, const Name& name, py::handle value) { setDictItemOf(obj, name.ptr(), value); }

std::vector<py::object> dictValues(py::handle dict) {
  if (!PyDict_Check(dict.ptr())) throw py::type_error("expected a dict");
  std::vector<py::object> out;
  out.reserve(static_cast<size_t>(PyDict_GET_SIZE(dict.ptr())));
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict.ptr(), &pos, &key, &value)) out.push_back(py::reinterpret_borrow<py::object>(value));
  return out;
}

std::vector<std::pair<py::object, py::object>> dictItems(py::handle dict) {
  if (!PyDict_Check(dict.ptr())) throw py::type_error("expected a dict");
  std::vector<std::pair<py::object, py::object>> out;
  out.reserve(static_cast<size_t>(PyDict_GET_SIZE(dict.ptr())));
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict.ptr(), &pos, &key, &value))
    out.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
  return out;
}

namespace {

// Whether obj is a repeated field of a protobuf message: a sequence without an iterator of its
// own, whose length is what indexing reaches.
bool isRepeatedField(PyObject* obj) {
  static PyTypeObject* composite = nullptr;
  static PyTypeObject* scalar = nullptr;
  if (!composite) {
    py::object chain = py::module_::import("draxen.api.dynamics_pb2").attr("Chain")();
    composite = Py_TYPE(chain.attr("bodies").ptr());
    scalar = Py_TYPE(py::module_::import("draxen.api.math_pb2").attr("VectorX")().attr("q").ptr());
    Py_INCREF(composite);  // types live with the interpreter
    Py_INCREF(scalar);
  }
  return Py_TYPE(obj) == composite || Py_TYPE(obj) == scalar;
}

}  // namespace

py::tuple snapshot(py::handle iterable) {
  if (isRepeatedField(iterable.ptr())) {
    const Py_ssize_t n = PySequence_Size(iterable.ptr());
    if (n < 0) throw py::error_already_set();
    py::tuple items(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PySequence_GetItem(iterable.ptr(), i);
      if (!item) throw py::error_already_set();
      PyTuple_SET_ITEM(items.ptr(), i, item);
    }
    return items;
  }
  PyObject* items = PySequence_Tuple(iterable.ptr());
  if (!items) throw py::error_already_set();
  return py::reinterpret_steal<py::tuple>(items);
}

py::object methodName(const char* name) {
  PyObject* kept = internedName(name);
  // The cache is keyed by address: a text that is no literal may sit where another one was.
  const char* text = kept ? PyUnicode_AsUTF8(kept) : nullptr;
  if (text && std::strcmp(text, name) == 0) return py::reinterpret_borrow<py::object>(kept);
  PyErr_Clear();
  PyObject* made = PyUnicode_FromString(name);
  if (!made) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

py::module_& importedModule(const char* name) {
  static auto* modules = new std::unordered_map<const char*, py::module_*>();  // outlive finalisation
  auto it = modules->find(name);
  if (it == modules->end()) it = modules->emplace(name, new py::module_(py::module_::import(name))).first;
  return *it->second;
}

py::list listCopy(py::handle iterable) {
  PyObject* items = PySequence_List(iterable.ptr());
  if (!items) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(items);
}

}  // namespace halvorn::bind
