// Families of model classes rebuilt from one message (robots, effectors, items, cameras, fiducials,
// targets, distributions, behaviours): the family's message holds one member per concrete kind.
// The base class's _getConfig writes the member of the object's exact class (a subclass of a kind
// is no kind) and its static _CreateFromConfig builds the first kind whose member is set, then
// applies that member; when that fails, what the factory built leaves its owner again.
//
//   bind::Family& effectors() {  // one table per family, in the order the factory tests members
//     static auto* family = new bind::Family({"effector_pb2", "EffectorConfig"}, node::kWorkspaceOwner,
//                                            "Unsupported effector: {}");  // outlives finalisation
//     return *family;
//   }
//   effectors().add(robotiq.cls(), "robotiq_gripper_2f85");  // as each kind is bound
//   effectors().define<shown::effector_pb2::EffectorConfig, shown::Workspace>(base, "_getConfig help",
//                                                                              "_CreateFromConfig help");
//
// A family of one kind whose message is that kind's own (tool frames, task regions, motion
// limits) is one line: bind::defineFactory<shown::tool_pb2::ToolFrame, shown::Workspace>(cls,
// node::kWorkspaceOwner, "_CreateFromConfig help").
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "common/construct_guard.h"
#include "common/model_class.h"
#include "common/shown.h"

namespace halvorn::bind {

namespace py = pybind11;

// What a family's base class does around the member, in this order (each step optional):
//   write      _getConfig: the fields every kind has, written before the member;
//   arguments  _CreateFromConfig: keywords for the constructor of every kind, read from the message
//              before the members are tested;
//   apply      _CreateFromConfig: the fields every kind has, applied after the member; objects it
//              makes that register somewhere go into `made`, so a failure withdraws them as well;
//   unset      _CreateFromConfig with no member set: its result, in place of the Unsupported TypeError.
struct FamilySteps {
  void (*write)(py::handle obj, py::handle config) = nullptr;
  py::dict (*arguments)(py::handle config) = nullptr;
  void (*apply)(py::handle obj, py::handle owner, py::handle config, std::vector<py::object>& made) = nullptr;
  py::object (*unset)() = nullptr;
};

class Family {
 public:
  // Keywords one kind's constructor takes beyond the owner and the name; `arguments` holds those
  // two already (the custom robot's one-link start, the task-region target's pose generator).
  using Arguments = void (*)(py::dict& arguments);

  struct Row {
    std::string member;  // "": the whole message, in a family of one kind
    py::object cls;      // a row named in advance is empty until its kind is added; lookups skip it
    Arguments arguments = nullptr;
  };

  // What fills the "{}" of the "Unsupported ..." text: the object's name() (the factory's name
  // argument), or the text form of the object's class (of the message's class).
  enum class Naming { kName, kClass };

  // The family's message, e.g. {"robot_pb2", "RobotConfig"}; empty for a family of one kind.
  struct Message {
    const char* module = nullptr;
    const char* name = nullptr;
  };

  // `unsupported` holds "{}" (see Naming); nullptr: an object of no kind writes no member.
  // `steps` are the base class's own (FamilySteps). `members` names the rows in advance, in
  // message order, for a family whose kinds several modules bind (behaviours).
  Family(Message message, Owner owner, const char* unsupported, FamilySteps steps = {}, Naming naming = Naming::kName,
         const std::vector<const char*>& members = {});

  // The kind of cls: fills the row named `member` in advance, or appends one.
  void add(py::handle cls, const char* member, Arguments arguments = nullptr);

  // The row of obj's very class, or nullptr.
  const Row* rowOf(py::handle obj) const;
  // The first row, in table order, whose member config has (HasField), or nullptr.
  const Row* firstSet(py::handle config) const;

  // TypeError "Unsupported ..." with "{}" replaced by str(filler).
  [[noreturn]] void refuse(py::handle filler) const;

  // A new family message: the write step, then a copy of the kind message of obj's exact class
  // (that class's own _getConfig called with obj) in its member. Any other class is refused
  // (nothing is returned) or, without an Unsupported text, left with no member set.
  py::object write(py::handle obj) const;

  // The kind of `row` built with the owner and the name as keywords (none without an owner
  // keyword), the row's own arguments and `extra`; nothing applied.
  py::object build(const Row& row, py::handle owner, py::handle name, const py::dict& extra = py::dict()) const;

  // The factory: the arguments step, the first kind whose member is set built, then the member
  // applied with its _setConfig(config=member) and the apply step. When anything after the build
  // raises, what was made is withdrawn from the owner, last made first, before the error passes
  // on. With no member set: the unset step, or the Unsupported TypeError, building nothing.
  py::object create(py::handle owner, py::handle config, py::handle name) const;

  // Binds _getConfig (unless write_doc is nullptr) and the static _CreateFromConfig on the base
  // class: (owner keyword, config, name), or (config) alone for a family without an owner.
  // Signatures show the message as Message, the owner as OwnerShown and the result as the class.
  template <class Message, class OwnerShown, class T, class... Bases>
  void define(ModelClass<T, Bases...>& cls, const char* write_doc, const char* create_doc) const {
    using Made = shown::Self<T>;
    if (write_doc)
      cls.def(
          "_getConfig", [this](Instance<T> obj) -> Message { return write(obj.object()); }, write_doc);
    if (!owner_.keyword) {
      cls.defStatic(
          "_CreateFromConfig", [this](Message config) -> Made { return create(py::none(), config, py::none()); },
          py::arg("config"), create_doc);
      return;
    }
    cls.defStatic(
        "_CreateFromConfig",
        [this](OwnerShown owner, Message config, shown::Str name) -> Made { return create(owner, config, name); },
        py::arg(owner_.keyword), py::arg("config"), py::arg("name"), create_doc);
  }

 private:
  Message message_;
  Owner owner_;
  const char* unsupported_;
  FamilySteps steps_;
  Naming naming_;
  std::vector<Row> rows_;
  bool declared_;
};

// A family of one kind whose message is the kind's own (tool frames, task regions, motion limits):
// cls gets the static _CreateFromConfig(owner keyword, config, name), which builds cls and applies
// the whole message, withdrawing it when that fails.
template <class Message, class OwnerShown, class T, class... Bases>
void defineFactory(ModelClass<T, Bases...>& cls, Owner owner, const char* doc) {
  auto* family = new Family({}, owner, nullptr);  // outlives finalisation
  family->add(cls.cls(), "");
  family->define<Message, OwnerShown>(cls, nullptr, doc);
}

// `format` with its first "{}" replaced by str(value).
std::string formatName(const char* format, py::handle value);

}  // namespace halvorn::bind
