#include "common/pyobject.h"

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

void constructCppParts(py::handle cls, const py::object& cpp_init, py::handle self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
  auto* type = py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(cls.ptr()));
  if (!type || !py::isinstance(self, cls)) throw py::type_error("__init__ of a wrong instance");
  if (!inst->get_value_and_holder(type).holder_constructed()) cpp_init(self);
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

bool isTrue(py::handle value) {
  const int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth == 1;
}

py::handle dictItem(py::handle obj, const char* name) {
  static auto* keys = new std::unordered_map<const char*, PyObject*>();  // interned names, never freed
  auto it = keys->find(name);
  if (it == keys->end()) it = keys->emplace(name, PyUnicode_InternFromString(name)).first;
  PyObject** dict = _PyObject_GetDictPtr(obj.ptr());
  if (!dict || !*dict) return py::handle();
  return py::handle(PyDict_GetItem(*dict, it->second));
}

}  // namespace halvorn::bind
