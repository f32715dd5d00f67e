#include "behavior/behavior.h"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "behavior/step.h"
#include "common/construct_guard.h"
#include "common/errors.h"
#include "common/logging.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "common/tree.h"

namespace halvorn::behavior {
namespace {

// Takes the behaviour out of the program map when it is the program itself: a program of the same
// name is another behaviour's and stays.
void leavePrograms(py::handle self) {
  py::object project = self.attr("_project");
  py::object program = bind::callMethod(project, "programs").attr("get")(bind::callMethod(self, "name"));
  if (program.is(self)) bind::callMethod(project, "removeProgram", py::arg("behavior") = self);
}

// leavePrograms without a Python call, for a behaviour that keeps the library's name() with a str
// name, of a project that keeps the library's programs() and removeProgram; false for any other,
// which leavePrograms then asks.
bool leaveProgramsInPlace(py::handle self) {
  py::handle project = bind::dictItem(self, "_project");
  const ProjectFunctions& f = projectFunctions();
  if (!project || !f.programs || !bind::usesMethod(project, "programs", f.programs) ||
      !bind::usesMethod(project, "removeProgram", f.remove_program) ||
      !bind::usesMethod(self, "name", bound().name))
    return false;
  py::handle programs = bind::dictItem(project, "_behaviors");
  py::handle name = bind::dictItem(self, "_name");
  if (!programs || !PyDict_CheckExact(programs.ptr()) || !name || !PyUnicode_CheckExact(name.ptr())) return false;
  PyObject* program = PyDict_GetItemWithError(programs.ptr(), name.ptr());
  if (!program) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return true;
  }
  if (program == self.ptr()) {
    if (PyDict_DelItem(programs.ptr(), name.ptr()) < 0) throw py::error_already_set();
    noteTreeEdit();
  }
  return true;
}

// Deletes trees of behaviours in one loop, each behaviour as its delete() would: it leaves the
// programs and its parent's list, then its children are deleted, in order, each subtree before the
// next sibling; the children of each are taken before the first of them leaves the list.
//
// The children of a parent leave its list one after the other from the front, and taking each out
// on its own would shift the rest of the list every time: a program of n children took time in n².
// So while nothing but this loop runs, an entry that leaves is only noted, and the noted entries of
// each list are taken out together (one shift) before anything else could look at the lists: any
// Python call (a delete() of a class of its own, a project or a name that is not the library's),
// an error, and the end. Every list then holds what one-by-one removal would have left in it.
class Deletion {
 public:
  // `self_in_place`: roots[0] is the behaviour whose own delete() this is, done here whatever its
  // class; every other root is deleted as deleteChild deletes it.
  void run(const std::vector<py::object>& roots, bool self_in_place) {
    try {
      walk(roots, self_in_place);
    } catch (...) {
      bind::ignoringErrors([&] { settle(); });
      throw;
    }
    settle();
  }

 private:
  struct Pending {
    py::object node;
    bool root;
  };
  struct Leaving {
    py::object list;
    std::vector<py::object> gone;  // its first entries, which have left
  };

  void walk(const std::vector<py::object>& roots, bool self_in_place) {
    std::vector<Pending> pending;
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) pending.push_back({*root, true});
    std::unique_ptr<bind::Visited> visited;
    while (!pending.empty()) {
      Pending next = std::move(pending.back());
      pending.pop_back();
      py::object node = std::move(next.node);
      const bool in_place = next.root && self_in_place && node.is(roots.front());
      if (next.root) visited = std::make_unique<bind::Visited>();  // each root as its own delete()
      if (!in_place && !bind::usesMethod(node, "delete", bound().remove)) {
        settle();
        bind::callMethod(node, "delete");
        continue;
      }
      if (!visited->first(node)) continue;
      if (!leaveProgramsInPlace(node)) {
        settle();
        leavePrograms(node);
      }
      leaveParent(node);
      py::object listed = py::reinterpret_borrow<py::object>(bind::dictItem(node, "_children"));
      if (!listed || !PyList_Check(listed.ptr())) {
        settle();
        listed = bind::childList(node);
      }
      for (py::ssize_t i = PyList_GET_SIZE(listed.ptr()) - 1; i >= 0; --i)
        pending.push_back({py::reinterpret_borrow<py::object>(PyList_GET_ITEM(listed.ptr(), i)), false});
    }
  }

  void leaveParent(py::handle node) {
    noteTreeEdit();
    py::handle parent = bind::dictItem(node, "_parent");
    if (parent && parent.is_none()) return;
    py::handle list = parent ? bind::dictItem(parent, "_children") : py::handle();
    if (list && PyList_CheckExact(list.ptr())) {
      auto entry = leaving_.find(list.ptr());
      const size_t at = entry == leaving_.end() ? 0 : entry->second.gone.size();
      if (static_cast<py::ssize_t>(at) < PyList_GET_SIZE(list.ptr()) &&
          PyList_GET_ITEM(list.ptr(), static_cast<py::ssize_t>(at)) == node.ptr()) {
        if (entry == leaving_.end())
          entry = leaving_.emplace(list.ptr(), Leaving{py::reinterpret_borrow<py::object>(list), {}}).first;
        entry->second.gone.push_back(py::reinterpret_borrow<py::object>(node));
        return;
      }
    }
    settle();
    bind::leaveParent(node);
  }

  // Takes every noted entry out of its list.
  void settle() {
    for (auto& [key, leaving] : leaving_) {
      PyObject* list = leaving.list.ptr();
      const py::ssize_t count = static_cast<py::ssize_t>(leaving.gone.size());
      bool front = count <= PyList_GET_SIZE(list);
      for (py::ssize_t i = 0; front && i < count; ++i) front = PyList_GET_ITEM(list, i) == leaving.gone[i].ptr();
      if (front) {
        if (PyList_SetSlice(list, 0, count, nullptr) < 0) throw py::error_already_set();
        continue;
      }
      for (const py::object& gone : leaving.gone) {  // the list changed under the loop: by identity
        const py::ssize_t at = bind::indexOf(py::reinterpret_borrow<py::list>(list), gone);
        if (at >= 0 && PySequence_DelItem(list, at) < 0) throw py::error_already_set();
      }
    }
    leaving_.clear();
  }

  std::unordered_map<PyObject*, Leaving> leaving_;
};

void move(py::handle self, py::ssize_t step) {
  py::object parent = self.attr("_parent");
  if (parent.is_none()) return;
  py::list siblings = bind::childList(parent);
  const py::ssize_t at = bind::indexOf(siblings, self);
  if (at < 0) bind::raiseValueError("'" + nameOf(self) + "' is not among the children of '" + nameOf(parent) + "'");
  const py::ssize_t to = at + step;
  if (to < 0 || to >= static_cast<py::ssize_t>(siblings.size())) return;
  py::object held = py::reinterpret_borrow<py::object>(self);
  if (PySequence_DelItem(siblings.ptr(), at) < 0 || PyList_Insert(siblings.ptr(), to, held.ptr()) < 0)
    throw py::error_already_set();
}

py::dict unnest(py::handle self) {
  py::dict out;
  bind::walkDepthFirst(
      self, 0,
      [&](const py::object& node, long) {
        if (!node.is(self) && !bind::usesMethod(node, "unnest", bound().unnest)) {
          out.attr("update")(bind::callMethod(node, "unnest"));
          return py::list();
        }
        out[bind::callMethod(node, "name")] = node;
        return childrenOf(node);
      },
      "Behavior");
  return out;
}

void clearChildren(py::handle self) {
  // The children held when the call began, each held: every deletion takes one out of the list,
  // and a Python delete may change it in any other way.
  std::vector<py::object> children;
  for (py::handle child : bind::snapshot(bind::childList(self)))
    children.push_back(py::reinterpret_borrow<py::object>(child));
  Deletion().run(children, false);
  py::setattr(self, "_children", py::list());
  noteTreeEdit();
}

}  // namespace

Bound& bound() {
  static Bound b;
  return b;
}

std::string nameOf(py::handle behavior) { return py::str(bind::callMethod(behavior, "name")); }

py::object setting(py::handle self, const char* attribute) { return self.attr(attribute)(); }

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

py::object wallClock() {
  static py::handle time = py::module_::import("time").release();
  static const bind::Name* name = new bind::Name("time");  // outlives finalisation
  PyObject* result = PyObject_CallMethodNoArgs(time.ptr(), name->ptr());
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

void logExecuting(py::handle self) { bind::logInfo("Executing behavior '" + nameOf(self) + "'"); }

void Behavior::init(py::handle self, py::handle project, py::handle name) {
  checkName(project, name);
  property::WithProperties::init(self, name);
  py::setattr(self, "_project", project);
  py::setattr(self, "_parent", py::none());
  py::setattr(self, "_children", py::list());
}

py::list childrenOf(py::handle node) {
  if (bind::usesMethod(node, "_behaviors", bound().behaviors)) return bind::childList(node);
  py::object children = bind::callMethod(node, "_behaviors");
  return py::list(children);
}

void deleteBehavior(py::handle self) { Deletion().run({py::reinterpret_borrow<py::object>(self)}, true); }

void deleteChild(py::handle child) { Deletion().run({py::reinterpret_borrow<py::object>(child)}, false); }

void addChild(py::handle self, py::handle child) {
  // A program stays a tree: a behaviour hangs in one list at most, and never below itself.
  py::object parent = py::getattr(child, "_parent", py::none());
  if (!parent.is_none() && bind::indexOf(bind::childrenOrNone(parent), child) >= 0)
    bind::raiseValueError("'" + nameOf(child) + "' already has the parent '" + nameOf(parent) + "'");
  if (bind::isWithin(self, child))
    bind::raiseValueError("'" + nameOf(child) + "' cannot be added below itself or below one of its descendants");
  py::list children = bind::childList(self);
  py::setattr(child, "_parent", self);
  children.append(child);
  noteTreeEdit();
}

void bindNode(py::module_& m) {
  bind::ModelClass<Behavior, property::WithProperties, property::WithConfig> cls(
      m, "Behavior",
      "A named node of a program: it belongs to one project, has at most one parent and an ordered list of "
      "children. A program is a behaviour that the project keeps in its program map.");
  cls.init([](py::object self, shown::Project project, shown::Str name) { Behavior::init(self, project, name); },
           py::arg("project"), py::arg("name"),
           "A behaviour of project called name, attached nowhere. The name must not be the name of a behaviour in "
           "one of the project's program trees (NameError from the name check).")
      .def(
          "_str",
          [](py::object self, long depth) {
            return bind::treeText(self, depth, bound().str, childrenOf, "Behavior");
          },
          py::arg("depth"),
          "The text of this behaviour and its subtree: per behaviour, two blanks per level of depth, then "
          "\"'{name}' (type={type})\" and a line feed; children in order, each subtree before the next sibling.")
      .def(
          "__str__", [](py::object self) -> shown::Str { return bind::callMethod(self, "_str", 0); }, "_str(0).")
      .def("delete", [](py::object self) { deleteBehavior(self); },
           "Take this behaviour out of the project's programs (when it is the program itself) and out of its "
           "parent's children, then delete its children, so the names of the whole subtree are free again. "
           "ValueError when the parent no longer lists it.")
      .def(
          "moveUp", [](py::object self) { move(self, -1); },
          "One place earlier among the parent's children; the first child and a behaviour without a parent stay.")
      .def(
          "moveDown", [](py::object self) { move(self, 1); },
          "One place later among the parent's children; the last child and a behaviour without a parent stay.")
      .def("unnest", shown::as<shown::Dict<shown::Str, shown::Behavior>(py::object)>(&unnest),
           "A new dict from name to behaviour over this behaviour and its subtree, depth first, each behaviour before "
           "its children; of two behaviours with one name the later is kept, at the place where the name came first.")
      .def(
          "_addChild", [](py::object self, bind::Instance<Behavior> child) { addChild(self, child.object()); },
          py::arg("child"),
          "Append child and make this behaviour its parent. ValueError when child already stands in a children list, "
          "or when it is this behaviour or one above it; nothing changes then.")
      .def("_clearChildren", &clearChildren, "Delete every child, then replace the children list by a new empty one.")
      .getter<shown::List<shown::Behavior>>("_behaviors", "_children", "The children list itself, in order.")
      .def(
          "_tick", [](py::object) -> shown::common_pb2::Status { bind::raiseNotImplemented(); },
          "One tick, returning a common_pb2.Status; every concrete behaviour has its own.")
      .def("_getConfig", &behaviorConfig,
           "A new execution_pb2.Behavior holding the name and, in the member of this behaviour's exact class, its own "
           "configuration. Call it through the class, Behavior._getConfig(behavior): every kind overrides it with its "
           "own message. TypeError \"Unsupported behavior '{name}'\" for any other class, subclasses of a kind too.")
      .defStatic("_CreateFromConfig",
                 shown::as<shown::Optional<shown::Behavior>(shown::Project, shown::execution_pb2::Behavior, shown::Str)>(
                     &createFromConfig),
                 py::arg("project"), py::arg("config"), py::arg("name"),
                 "A new behaviour of project called name, of the first kind whose member config has, configured by "
                 "that member; None, with the warning \"Unknown behavior: '{config.name}'\", when it has none. "
                 "ValueError for a message nested too deep.");
  py::handle type = cls.cls();
  Bound& b = bound();
  b.behavior = type;
  b.str = py::object(type.attr("_str")).release();
  b.unnest = py::object(type.attr("unnest")).release();
  b.remove = py::object(type.attr("delete")).release();
  b.behaviors = py::object(type.attr("_behaviors")).release();
  b.add_child = py::object(type.attr("_addChild")).release();
  b.name = py::object(py::module_::import("halvorn.property").attr("WithProperties").attr("name")).release();
}

void bindModule(py::module_& m) {
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.conversions");
  py::module_::import("halvorn.task");
  py::module_::import("halvorn.variable");
  py::module_::import("halvorn.ik");
  py::module_::import("halvorn.utils");
  py::module_::import("draxen.api.common_pb2");
  py::module_::import("draxen.api.execution_pb2");
  py::module_::import("draxen.api.trajectory_pb2");
  m.doc() =
      "Behaviour trees: the behaviour node, actions and their tick, the sequence, repeat and sleep routines, and the "
      "program steps with their motion settings.";
  // The package's constants, as a star import gives them. Bounds are read from the constants module
  // itself each time a behaviour is built, so a bound a script changes holds from the next one on.
  py::module_ constants = py::module_::import("halvorn.constants");
  for (py::handle name : constants.attr("__dict__").attr("keys")()) {
    const std::string key = py::str(name);
    if (!key.empty() && key[0] != '_' && key == py::str(name).attr("upper")().cast<std::string>())
      m.attr(name) = constants.attr(name);
  }
  // The project module imports this one: annotations name its class through a type variable.
  m.attr("Project") = py::module_::import("typing").attr("TypeVar")("Project");
  bindNode(m);
  bindRoutines(m);
  bindPerceptionSteps(m);
  bindMotionSettings(m);
  bindGotoTargetPositions(m);
  bindMotionSteps(m);
  bindEffectorSteps(m);
  bindItemSteps(m);
  bindRecordingSteps(m);
}

}  // namespace halvorn::behavior
