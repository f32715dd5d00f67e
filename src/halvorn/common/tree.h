// Walks over trees of model objects (entities, behaviours) that keep their children in a
// `_children` list. Every walk is a loop, never a recursion, so a deep tree cannot overflow the C++
// stack, and every object met is held while the walk runs: a Python call on the way may drop it.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace halvorn::bind {

namespace py = pybind11;

// Which objects a walk has met, each kept alive while the walk runs (it compares addresses).
class Visited {
 public:
  bool first(const py::object& obj) {
    if (!seen_.insert(obj.ptr()).second) return false;
    kept_.push_back(obj);
    return true;
  }

 private:
  std::unordered_set<PyObject*> seen_;
  std::vector<py::object> kept_;
};

// obj._children when it is a list; an empty list for anything else (records with no children).
py::list childrenOrNone(py::handle obj);

// owner._children, which must be a list: TypeError "_children of '{name}' must be a list".
py::list childList(py::handle owner);

// The index of obj itself (not of an equal object) in list, or -1.
py::ssize_t indexOf(const py::list& list, py::handle obj);

// Takes child out of the child list of its `_parent` (None: nothing to do), matching by identity;
// ValueError "'{child}' is not among the children of '{parent}'" when the parent does not list it.
void leaveParent(py::handle child);

// Whether node is top itself or lies anywhere below it.
bool isWithin(py::handle node, py::handle top);

// Whether obj's class hands out `function` as its `method` and obj does not shadow it with an
// attribute of its own: a walk may then do that method's work in place instead of calling it.
// `method` must be a string literal (its address keys a cache of interned names).
bool usesMethod(py::handle obj, const char* method, py::handle function);
// Whether the attribute `method` of the class `cls` is still `function` (a class-level lookup only).
bool classUsesMethod(py::handle cls, const char* method, py::handle function);

// Visits top and everything below it depth first, each node before its children, children in
// order: visit(node, depth) returns the children to visit next at depth + 1 (none for a node it
// handled whole). RuntimeError "{kind} tree holds a cycle through '{name}'" when a node turns up
// below itself; a node listed twice in separate places is visited twice, as nested calls would.
void walkDepthFirst(py::handle top, long depth, const std::function<py::list(const py::object&, long)>& visit,
                    const char* kind);

// The text that nested _str(depth) calls build: per node, two blanks per level of depth (none at
// depth 0 or below), then "'{name}' (type={type})" and a line feed; children one level deeper.
// `own_str` is the class's _str: a node below top whose class has another one is asked for its
// text. `children` gives a node's children.
std::string treeText(py::handle top, long depth, py::handle own_str, py::list (*children)(py::handle),
                     const char* kind);

}  // namespace halvorn::bind
