// The name check of every behaviour constructor: a name is taken when a behaviour of one of the
// project's program trees has it, that is when it is a key of project.behaviors().
//
// Building that map for every new behaviour made a load of n programs take time in n² (each
// program built checks against all the programs before it). So for a project that keeps this
// library's behaviors(), the check walks the trees without building the map, and while a load or a
// routine's rebuild makes many behaviours, the map is kept in an index (ProgramNames) that the
// build brings up to date itself as it stores or attaches what it built. The index is read only
// while it is known to be current: the same program map of the same size, and no tree edit made
// through this library since it was last brought up to date other than those the build accounted
// for. Anything else (a different map, an edit made by other code) makes it walk the trees again.
#include <cstdint>
#include <vector>

#include "behavior/behavior.h"
#include "common/errors.h"
#include "common/pyobject.h"
#include "common/tree.h"

namespace halvorn::behavior {

struct NameIndex {
  py::object project;
  py::object programs;  // the program map the names were read from
  Py_ssize_t size = -1;  // its size then
  std::uint64_t edits = 0;  // treeEdits() then
  bool fresh = false;
  py::dict names;  // project.behaviors() as it stands
  py::object watched;  // a routine whose new children join the names when it stands in a tree
  enum class Place { kOutside, kInTree, kUnknown } place = Place::kUnknown;
};

namespace {

std::uint64_t& editCounter() {
  static std::uint64_t count = 0;
  return count;
}

std::vector<NameIndex*>& openIndexes() {
  static std::vector<NameIndex*> open;
  return open;
}

NameIndex* indexOf(py::handle project) {
  auto& open = openIndexes();
  for (auto it = open.rbegin(); it != open.rend(); ++it)
    if ((*it)->project.is(project)) return *it;
  return nullptr;
}

// A behaviour's name as name() gives it, read in place when its class keeps WithProperties.name.
py::object nameOfNode(py::handle node) {
  if (bind::usesMethod(node, "name", bound().name))
    if (py::handle name = bind::dictItem(node, "_name")) return py::reinterpret_borrow<py::object>(name);
  return bind::callMethod(node, "name");
}

// Calls found(name, behaviour) for every entry that top.unnest() would make, in its order (a name
// met twice comes twice), walking in place wherever the class keeps Behavior.unnest. `plain` turns
// false when a node had to be asked (an unnest or _behaviors of another class): then nobody can
// tell, short of walking again, what a new child below it adds.
template <class Found>
void forEachEntry(py::handle top, Found&& found, bool& plain) {
  auto ask = [&](py::handle node) {
    plain = false;
    py::dict entries;
    entries.attr("update")(bind::callMethod(node, "unnest"));
    for (const auto& [name, behavior] : bind::dictItems(entries)) found(name, behavior);
  };
  if (!bind::usesMethod(top, "unnest", bound().unnest)) {
    ask(top);
    return;
  }
  if (bind::usesMethod(top, "_behaviors", bound().behaviors)) {
    // A leaf, what most programs are: its own entry, without the walk's bookkeeping.
    py::handle children = bind::dictItem(top, "_children");
    if (children && PyList_CheckExact(children.ptr()) && PyList_GET_SIZE(children.ptr()) == 0) {
      found(nameOfNode(top), top);
      return;
    }
  }
  bind::walkDepthFirst(
      top, 0,
      [&](const py::object& node, long) {
        if (!node.is(top) && !bind::usesMethod(node, "unnest", bound().unnest)) {
          ask(node);
          return py::list();
        }
        found(nameOfNode(node), node);
        if (!bind::usesMethod(node, "_behaviors", bound().behaviors)) plain = false;
        return childrenOf(node);
      },
      "Behavior");
}

// Brings the index up to date with a walk of every tree; false when the project no longer keeps
// this library's behaviors() (the caller then asks it).
bool refresh(NameIndex& index) {
  py::handle programs = ownProgramMap(index.project);
  if (!programs) return false;
  if (index.fresh && programs.is(index.programs) && PyDict_Size(programs.ptr()) == index.size &&
      treeEdits() == index.edits)
    return true;
  // Taken before the walk: should a name's own __hash__ or __eq__ edit a tree on the way, the next
  // check finds the index out of date and walks again.
  py::object held = py::reinterpret_borrow<py::object>(programs);
  const Py_ssize_t size = PyDict_Size(programs.ptr());
  const std::uint64_t edits = treeEdits();
  py::dict names;
  bool plain = true;
  bool seen = false;
  for (const py::object& program : bind::dictValues(programs))
    forEachEntry(
        program,
        [&](py::handle name, py::handle behavior) {
          names[name] = behavior;
          if (index.watched && behavior.is(index.watched)) seen = true;
        },
        plain);
  index.names = names;
  index.programs = held;
  index.size = size;
  index.edits = edits;
  index.place = !plain ? NameIndex::Place::kUnknown : seen ? NameIndex::Place::kInTree : NameIndex::Place::kOutside;
  index.fresh = true;
  return true;
}

// What the outside name check is given when a walk found the name: the entries under it (one is
// enough for it to refuse the name), or an empty map.
py::dict entriesNamed(py::handle programs, py::handle name) {
  Py_hash_t hash = PyObject_Hash(name.ptr());
  const bool hashable = hash != -1 || !PyErr_Occurred();
  if (!hashable) PyErr_Clear();  // the check itself raises the map's TypeError for it
  py::dict found;
  bool plain = true;
  for (const py::object& program : bind::dictValues(programs))
    forEachEntry(
        program,
        [&](py::handle key, py::handle behavior) {
          // Hashed as the map would hash it, so an unhashable name fails here as it would there.
          const Py_hash_t key_hash = PyObject_Hash(key.ptr());
          if (key_hash == -1 && PyErr_Occurred()) throw py::error_already_set();
          if (hashable && key_hash == hash && (key.is(name) || compare(key, name, Py_EQ))) found[key] = behavior;
        },
        plain);
  return found;
}

}  // namespace

std::uint64_t treeEdits() { return editCounter(); }
void noteTreeEdit() { ++editCounter(); }

ProjectFunctions& projectFunctions() {
  static ProjectFunctions functions;
  return functions;
}

void registerProject(py::handle cls) {
  ProjectFunctions& f = projectFunctions();
  f.behaviors = py::object(cls.attr("behaviors")).release();
  f.programs = py::object(cls.attr("programs")).release();
  f.remove_program = py::object(cls.attr("removeProgram")).release();
  f.workspace = py::object(cls.attr("workspace")).release();
  f.variables = py::object(cls.attr("variables")).release();
}

namespace {
py::object ownGetter(py::handle project, const char* getter, py::handle function, const bind::Name& attribute) {
  if (function && bind::usesMethod(project, getter, function))
    if (py::handle held = bind::dictItem(project, attribute)) return py::reinterpret_borrow<py::object>(held);
  return bind::callMethod(project, getter);
}
}  // namespace

py::object workspaceOf(py::handle project) {
  static const bind::Name* attribute = new bind::Name("_workspace");  // outlives finalisation
  return ownGetter(project, "workspace", projectFunctions().workspace, *attribute);
}
py::object variablesOf(py::handle project) {
  static const bind::Name* attribute = new bind::Name("_variables");
  return ownGetter(project, "variables", projectFunctions().variables, *attribute);
}

py::handle ownProgramMap(py::handle project) {
  const ProjectFunctions& f = projectFunctions();
  if (!f.behaviors || !bind::usesMethod(project, "behaviors", f.behaviors)) return {};
  py::handle programs = bind::dictItem(project, "_behaviors");
  return programs && PyDict_Check(programs.ptr()) ? programs : py::handle();
}

void checkName(py::handle project, py::handle name) {
  static py::handle utils = py::module_::import("halvorn.utils").release();
  py::object check = utils.attr("_checkNameError");  // looked up each time: a script may replace it
  py::handle programs = ownProgramMap(project);
  if (!programs) {
    check(py::arg("name") = name, py::arg("map") = bind::callMethod(project, "behaviors"));
    return;
  }
  if (NameIndex* index = indexOf(project); index && refresh(*index)) {
    py::object names = index->names;  // held: the check is Python code
    check(py::arg("name") = name, py::arg("map") = names);
    return;
  }
  check(py::arg("name") = name, py::arg("map") = entriesNamed(programs, name));
}

ProgramNames::ProgramNames(py::handle project, py::handle watched) {
  if (!ownProgramMap(project)) return;
  if (!watched) {
    // A build inside a load: the load's index already holds what it needs.
    if ((index_ = indexOf(project))) return;
  }
  own_ = std::make_unique<NameIndex>();
  own_->project = py::reinterpret_borrow<py::object>(project);
  if (watched) own_->watched = py::reinterpret_borrow<py::object>(watched);
  index_ = own_.get();
  openIndexes().push_back(index_);
}

ProgramNames::~ProgramNames() {
  if (own_) openIndexes().pop_back();
}

void ProgramNames::stored(py::handle program) {
  if (!index_) return;
  NameIndex& index = *index_;
  py::handle programs = ownProgramMap(index.project);
  if (!index.fresh || !programs || !programs.is(index.programs) || PyDict_Size(programs.ptr()) != index.size + 1 ||
      treeEdits() != index.edits) {
    index.fresh = false;
    return;
  }
  const std::uint64_t edits = treeEdits();
  bool plain = true;
  forEachEntry(program, [&](py::handle name, py::handle behavior) { index.names[name] = behavior; }, plain);
  if (!plain) index.place = NameIndex::Place::kUnknown;
  index.size += 1;
  if (treeEdits() != edits) index.fresh = false;  // a name's own code edited a tree on the way
}

void ProgramNames::attached(py::handle routine, py::handle child, std::uint64_t edits_before) {
  if (!index_) return;
  NameIndex& index = *index_;
  const bool truthy = child && !child.is_none();
  // Exactly the one edit of this library's _addChild, which put child at the end of routine's list.
  bool accounted = index.fresh && index.edits == edits_before && treeEdits() == edits_before + (truthy ? 1 : 0);
  if (accounted && truthy) {
    py::handle parent = bind::dictItem(child, "_parent");
    py::handle children = bind::dictItem(routine, "_children");
    accounted = parent.is(routine) && children && PyList_Check(children.ptr()) &&
                PyList_GET_SIZE(children.ptr()) > 0 &&
                PyList_GET_ITEM(children.ptr(), PyList_GET_SIZE(children.ptr()) - 1) == child.ptr();
  }
  if (!accounted) {
    index.fresh = false;
    return;
  }
  index.edits = treeEdits();
  // Only the watched routine can stand in a program tree: the build's own routines hang nowhere yet.
  if (!truthy || !index.watched || !routine.is(index.watched)) return;
  if (index.place == NameIndex::Place::kOutside) return;
  if (index.place == NameIndex::Place::kUnknown) {
    index.fresh = false;
    return;
  }
  bool plain = true;
  forEachEntry(child, [&](py::handle name, py::handle behavior) { index.names[name] = behavior; }, plain);
  if (!plain) index.place = NameIndex::Place::kUnknown;
  if (treeEdits() != index.edits) index.fresh = false;  // a name's own code edited a tree on the way
}

}  // namespace halvorn::behavior
