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

// Replaces the class's __init__ (which must be a no-argument pybind11 constructor) by one taking
// the schema's fields, and adds __repr__, __eq__ and __hash__ = None.
void defineRecord(py::handle cls, RecordSchema schema);

// The value of a record field; numbers and lists as stored.
inline py::object field(py::handle record, const char* name) { return record.attr(name); }

// Field equality as records compare: element-wise for arrays and lists, reduced to one bool.
bool fieldsEqual(py::handle a, py::handle b);

}  // namespace halvorn::bind
