/*
 * Converts model objects to a message with one member per kind and back, driven by a table of rows
 * that pair a member name with a Python class. Writing finds the row by the object's class;
 * creating finds it by the first member set, builds the object and then applies that member. Both
 * read the same rows, so a kind has to be added before either can handle it.
 */
#include "common/kinds.h"

#include <stdexcept>

#include "common/errors.h"
#include "common/messages.h"

namespace halvorn::bind {

std::string formatName(const char* format, py::handle value) {
  std::string text = format;
  const std::string name = py::str(value);
  const auto at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

Family::Family(Message message, Owner owner, const char* unsupported, FamilySteps steps, Naming naming,
               const std::vector<const char*>& members)
    : message_(message),
      owner_(owner),
      unsupported_(unsupported),
      steps_(steps),
      naming_(naming),
      declared_(!members.empty()) {
  // This order, not that of the later add calls, is the one firstSet tests.
  for (const char* member : members) rows_.push_back({member, py::object(), nullptr});
}

void Family::add(py::handle cls, const char* member, Arguments arguments) {
  auto held = py::reinterpret_borrow<py::object>(cls);
  if (!declared_) {
    rows_.push_back({member, held, arguments});
    return;
  }
  // Adding a member twice replaces its class here, while the appending branch above keeps both
  // rows and firstSet finds the earlier one.
  for (Row& row : rows_)
    if (row.member == member) {
      row.cls = held;
      row.arguments = arguments;
      return;
    }
  // A member the message lacks is a slip in the module that binds the kind.
  throw std::logic_error(std::string("no member '") + member + "' in this family's message");
}

const Family::Row* Family::rowOf(py::handle obj) const {
  py::handle type = py::type::of(obj);
  for (const Row& row : rows_)
    if (row.cls && type.is(row.cls)) return &row;
  return nullptr;
}

const Family::Row* Family::firstSet(py::handle config) const {
  for (const Row& row : rows_) {
    if (!row.cls) continue;
    // An empty name matches without asking HasField, so create never reaches its unset or refuse
    // step in such a family.
    if (row.member.empty()) return &row;
    const int set = PyObject_IsTrue(config.attr("HasField")(row.member).ptr());
    if (set < 0) throw py::error_already_set();
    if (set) return &row;
  }
  return nullptr;
}

void Family::refuse(py::handle filler) const { raiseTypeError(formatName(unsupported_, filler)); }

py::object Family::write(py::handle obj) const {
  py::object config = messageClass(message_.module, message_.name)();
  if (steps_.write) steps_.write(obj, config);
  const Row* row = rowOf(obj);
  if (!row) {
    if (!unsupported_) return config;
    refuse(naming_ == Naming::kName ? obj.attr("name")() : py::object(py::type::of(obj)));
  }
  py::object message = row->cls.attr("_getConfig")(obj);
  // Python protobuf does not allow assigning to a message field, hence the copy.
  config.attr(row->member.c_str()).attr("CopyFrom")(message);
  return config;
}

py::object Family::build(const Row& row, py::handle owner, py::handle name, const py::dict& extra) const {
  // A copy: the caller's dict stays as it was.
  auto arguments = py::reinterpret_steal<py::dict>(PyDict_Copy(extra.ptr()));
  if (!arguments) throw py::error_already_set();
  if (owner_.keyword) {
    arguments[owner_.keyword] = owner;
    arguments["name"] = name;
  }
  // Runs last, so it sees the extra keywords, the owner and the name, and may replace them.
  if (row.arguments) row.arguments(arguments);
  return row.cls(**arguments);
}

py::object Family::create(py::handle owner, py::handle config, py::handle name) const {
  const py::dict extra = steps_.arguments ? steps_.arguments(config) : py::dict();
  const Row* row = firstSet(config);
  if (!row) {
    if (steps_.unset) return steps_.unset();
    refuse(naming_ == Naming::kName ? py::reinterpret_borrow<py::object>(name) : py::object(py::type::of(config)));
  }
  // Outside the try: if the constructor raises, there is no obj to withdraw.
  py::object obj = build(*row, owner, name, extra);
  std::vector<py::object> made;
  try {
    py::object member = row->member.empty() ? py::reinterpret_borrow<py::object>(config)
                                            : py::object(config.attr(row->member.c_str()));
    obj.attr("_setConfig")(py::arg("config") = member);
    if (steps_.apply) steps_.apply(obj, owner, config, made);
  } catch (...) {
    if (owner_.withdraw) {
      // If apply made A and then B, the order is B, A, obj.
      for (auto other = made.rbegin(); other != made.rend(); ++other) owner_.withdraw(*other);
      owner_.withdraw(obj);
    }
    throw;
  }
  return obj;
}

}  // namespace halvorn::bind
