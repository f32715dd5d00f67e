/*
 * Gives Python classes field-by-field construction, text and equality from a schema, an ordered
 * list of fields that each have a name and may have a default maker. Field values live as
 * attributes of the Python instance: initRecord sets them, and recordText and recordsEqual read
 * them back in schema order. prepareRecord moves the schema into shared, constant storage, and
 * finishRecord publishes the field names on the class.
 */
#include "common/record.h"

#include "common/numpy.h"
#include "common/pyobject.h"

namespace halvorn::bind {

// With an array on one side, the other must be an array, list or tuple: an array against None is
// unequal without asking numpy.
bool fieldsEqual(py::handle a, py::handle b) {
  if (a.is(b)) return true;  // as tuple comparison does, so a NaN field equals itself
  const bool a_array = py::isinstance<py::array>(a), b_array = py::isinstance<py::array>(b);
  if (a_array || b_array) {
    if (!(a_array || PyList_Check(a.ptr()) || PyTuple_Check(a.ptr()))) return false;
    if (!(b_array || PyList_Check(b.ptr()) || PyTuple_Check(b.ptr()))) return false;
    return numpy().attr("array_equal")(a, b).cast<bool>();
  }
  PyObject* result = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
  // Stays -1 when either the comparison or its truth test fails; both leave a Python error set,
  // which the code below inspects.
  int truth = -1;
  if (result) {
    truth = PyObject_IsTrue(result);
    Py_DECREF(result);
  }
  if (truth >= 0) return truth == 1;
  // Lists holding arrays compare element-wise and cannot answer as one bool.
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
  PyErr_Clear();
  return numpy().attr("array_equal")(a, b).cast<bool>();
}

// Positional arguments fill the fields in schema order, then keywords, then defaults. Every
// argument check comes before constructCppParts, so a call refused for its arguments leaves self
// untouched; a later failure in a default maker or a setter leaves the earlier fields set.
void detail::initRecord(const py::object& owner, const py::object& base_init, const RecordSchema* schema,
                        py::handle self, const py::args& args, const py::kwargs& kwargs) {
  const size_t n = schema->size();
  if (args.size() > n) {
    // Counts the leading fields without a default. The added ones stand for self: three fields,
    // the last with a default, and five arguments give "from 3 to 4" and "6 were given".
    size_t required = 0;
    while (required < n && !(*schema)[required].make_default) ++required;
    const std::string range =
        required == n ? std::to_string(n + 1) : "from " + std::to_string(required + 1) + " to " + std::to_string(n + 1);
    throw py::type_error("__init__() takes " + range + " positional arguments but " + std::to_string(args.size() + 1) +
                         " were given");
  }
  for (auto item : kwargs) {
    const std::string key = py::str(item.first);
    size_t index = 0;
    while (index < n && (*schema)[index].name != key) ++index;
    if (index == n) throw py::type_error("__init__() got an unexpected keyword argument '" + key + "'");
    // Two positional arguments fill fields 0 and 1, so a keyword naming either is a duplicate.
    if (index < args.size()) throw py::type_error("__init__() got multiple values for argument '" + key + "'");
  }
  std::vector<std::string> missing;
  for (size_t i = args.size(); i < n; ++i) {
    const RecordField& f = (*schema)[i];
    if (!f.make_default && !kwargs.contains(f.name.c_str())) missing.push_back("'" + f.name + "'");
  }
  if (!missing.empty()) {
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) {
      // Two names read "'a' and 'b'", three "'a', 'b', and 'c'".
      if (i) names += missing.size() > 2 ? ", " : " ";
      if (i && i + 1 == missing.size()) names += "and ";
      names += missing[i];
    }
    throw py::type_error("__init__() missing " + std::to_string(missing.size()) + " required positional argument" +
                         (missing.size() > 1 ? "s: " : ": ") + names);
  }
  constructCppParts(owner, base_init, self);
  for (size_t i = 0; i < n; ++i) {
    const RecordField& f = (*schema)[i];
    // The schema's names stay where they are: each is interned once and found by address.
    const py::object name_text = methodName(f.name.c_str());
    PyObject* name = name_text.ptr();
    py::object value;
    if (i < args.size()) {
      value = args[i];
    } else if (PyObject* given = PyDict_GetItemWithError(kwargs.ptr(), name)) {
      value = py::reinterpret_borrow<py::object>(given);
    } else {
      // Null means absent or failed lookup; only an absent entry may take the default, whose maker
      // the missing-argument check has ensured.
      if (PyErr_Occurred()) throw py::error_already_set();
      value = f.make_default();
    }
    // Setting through the attribute protocol lets a property or a subclass's __setattr__ act.
    if (PyObject_SetAttr(self.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
  }
}

std::string detail::recordText(const RecordSchema* schema, py::handle self) {
  std::string text = py::str(py::type::of(self).attr("__qualname__"));
  text += "(";
  for (size_t i = 0; i < schema->size(); ++i) {
    const std::string& name = (*schema)[i].name;
    if (i) text += ", ";
    text += name + "=" + std::string(py::repr(self.attr(name.c_str())));
  }
  return text + ")";
}

py::object detail::recordsEqual(const RecordSchema* schema, py::handle self, py::handle other) {
  // Types must match exactly; NotImplemented lets Python try the other operand's comparison.
  if (!py::type::of(other).is(py::type::of(self))) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
  for (const RecordField& f : *schema)
    if (!fieldsEqual(self.attr(f.name.c_str()), other.attr(f.name.c_str()))) return py::bool_(false);
  return py::bool_(true);
}

std::shared_ptr<const RecordSchema> detail::prepareRecord(py::handle cls, RecordSchema schema) {
  enableCycleCollection(cls);
  refuseUnbuiltInstances(cls);
  return std::make_shared<const RecordSchema>(std::move(schema));
}

void detail::finishRecord(py::handle cls, const RecordSchema& schema) {
  // None makes instances unhashable, as their equality follows attributes that can change.
  cls.attr("__hash__") = py::none();
  py::list names;
  for (const RecordField& f : schema) names.append(f.name);
  cls.attr("_FIELDS") = py::tuple(names);
}

}  // namespace halvorn::bind
