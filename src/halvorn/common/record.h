// Plain data records (dataclass-like): fields by position or keyword with defaults, a text form
// naming each field, field-wise equality that returns a bool also for array fields, no hash.
//
// Field values live in the instance __dict__, where Python's garbage collector sees them (a record
// may hold bound methods of its owner).
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvorn::bind {

namespace py = pybind11;

struct RecordField {
  std::string name;
  // Called for each new instance, so list defaults are never shared. Empty: the field is required.
  std::function<py::object()> make_default;
};
using RecordSchema = std::vector<RecordField>;

namespace detail {

std::shared_ptr<const RecordSchema> prepareRecord(py::handle cls, RecordSchema schema);
void initRecord(const py::object& owner, const py::object& base_init, const RecordSchema* schema, py::handle self,
                const py::args& args, const py::kwargs& kwargs);
std::string recordText(const RecordSchema* schema, py::handle self);
py::object recordsEqual(const RecordSchema* schema, py::handle self, py::handle other);
void finishRecord(py::handle cls, const RecordSchema& schema);

}  // namespace detail

// Replaces the class's __init__ (which must be a no-argument pybind11 constructor) by one taking
// the schema's fields, and adds __repr__, __eq__ and __hash__ = None. Self is what signatures show
// the instance as (ModelClass gives its class).
template <class Self = py::object>
void defineRecord(py::handle cls, RecordSchema schema_in) {
  std::shared_ptr<const RecordSchema> schema = detail::prepareRecord(cls, std::move(schema_in));
  py::object base_init = cls.attr("__init__");
  py::object owner = py::reinterpret_borrow<py::object>(cls);
  cls.attr("__init__") = py::cpp_function(
      [owner, base_init, schema](Self self, py::args args, py::kwargs kwargs) {
        detail::initRecord(owner, base_init, schema.get(), self, args, kwargs);
      },
      py::name("__init__"), py::is_method(cls));
  cls.attr("__repr__") = py::cpp_function([schema](Self self) { return detail::recordText(schema.get(), self); },
                                          py::name("__repr__"), py::is_method(cls));
  cls.attr("__eq__") = py::cpp_function(
      [schema](Self self, py::object other) { return detail::recordsEqual(schema.get(), self, other); },
      py::name("__eq__"), py::is_method(cls), py::arg("other"));
  detail::finishRecord(cls, *schema);
}

// The value of a record field; numbers and lists as stored.
inline py::object field(py::handle record, const char* name) { return record.attr(name); }

// Field equality as records compare: element-wise for arrays and lists, reduced to one bool.
bool fieldsEqual(py::handle a, py::handle b);

}  // namespace halvorn::bind
