/*
 * Reads and edits the child lists of Python model objects and walks them with explicit stacks. A
 * list found in a node is handed back as that same object, not a copy, so a deletion through it
 * changes the tree. isWithin passes over repeats and cycles quietly, while walkDepthFirst accepts
 * repeats but raises on a cycle. treeText runs on walkDepthFirst, its visitor appending to one
 * string and asking usesMethod whether a node's text can be written in place.
 */
#include "common/tree.h"

#include <algorithm>
#include <utility>

#include "common/errors.h"
#include "common/pyobject.h"

namespace halvorn::bind {
namespace {

std::string nameOf(py::handle obj) { return py::str(callMethod(obj, "name")); }

}  // namespace

py::list childrenOrNone(py::handle obj) {
  py::object children = py::getattr(obj, "_children", py::none());
  if (!PyList_Check(children.ptr())) return py::list();
  return py::reinterpret_borrow<py::list>(children);
}

py::list childList(py::handle owner) {
  py::object children = owner.attr("_children");
  if (!PyList_Check(children.ptr())) raiseTypeError("_children of '" + nameOf(owner) + "' must be a list");
  return py::reinterpret_borrow<py::list>(children);
}

py::ssize_t indexOf(const py::list& list, py::handle obj) {
  for (size_t i = 0; i < list.size(); ++i)
    if (PyList_GET_ITEM(list.ptr(), static_cast<py::ssize_t>(i)) == obj.ptr()) return static_cast<py::ssize_t>(i);
  return -1;
}

void leaveParent(py::handle child) {
  py::object parent = child.attr("_parent");
  if (parent.is_none()) return;
  py::list siblings = childList(parent);
  const py::ssize_t at = indexOf(siblings, child);
  if (at < 0) raiseValueError("'" + nameOf(child) + "' is not among the children of '" + nameOf(parent) + "'");
  // Deleting by index keeps the match by identity; list.remove would compare with __eq__. The
  // child's _parent is left as it was.
  if (PySequence_DelItem(siblings.ptr(), at) < 0) throw py::error_already_set();
}

bool isWithin(py::handle node, py::handle top) {
  std::vector<py::object> pending{py::reinterpret_borrow<py::object>(top)};
  Visited visited;
  while (!pending.empty()) {
    py::object obj = std::move(pending.back());
    pending.pop_back();
    if (obj.is(node)) return true;
    if (!visited.first(obj)) continue;
    for (py::handle child : childrenOrNone(obj)) pending.push_back(py::reinterpret_borrow<py::object>(child));
  }
  return false;
}

bool usesMethod(py::handle obj, const char* method, py::handle function) {
  // The instance dictionary is checked first because the lookup on the type cannot see an
  // attribute set on the object itself.
  return !dictItem(obj, method) && classUsesMethod(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())), method, function);
}

bool classUsesMethod(py::handle cls, const char* method, py::handle function) {
  PyObject* found = PyObject_GetAttr(cls.ptr(), internedName(method));
  if (!found) {
    PyErr_Clear();
    return false;
  }
  const bool same = found == function.ptr();
  Py_DECREF(found);
  return same;
}

void walkDepthFirst(py::handle top, long depth, const std::function<py::list(const py::object&, long)>& visit,
                    const char* kind) {
  struct Step {
    py::object obj;
    long depth;
    bool leave;  // the node's subtree is done: it is no longer on the path
  };
  std::vector<Step> pending{{py::reinterpret_borrow<py::object>(top), depth, false}};
  std::unordered_set<PyObject*> on_path;
  while (!pending.empty()) {
    Step step = std::move(pending.back());
    pending.pop_back();
    if (step.leave) {
      on_path.erase(step.obj.ptr());
      continue;
    }
    // on_path holds only the open ancestors, so a node repeated in another branch passes. Each
    // address stays valid because the node's leave step still owns a reference.
    if (on_path.count(step.obj.ptr()))
      raiseRuntimeError(std::string(kind) + " tree holds a cycle through '" + nameOf(step.obj) + "'");
    py::list children = visit(step.obj, step.depth);
    if (children.empty()) continue;
    on_path.insert(step.obj.ptr());
    // Pushed before the children so that it pops after them: children [a, b] leave the stack as
    // leave, b, a, and a's whole subtree finishes before b starts.
    pending.push_back({step.obj, step.depth, true});
    for (py::ssize_t i = static_cast<py::ssize_t>(children.size()) - 1; i >= 0; --i)
      pending.push_back({children[static_cast<size_t>(i)], step.depth + 1, false});
  }
}

std::string treeText(py::handle top, long depth, py::handle own_str, py::list (*children)(py::handle),
                     const char* kind) {
  std::string out;
  walkDepthFirst(
      top, depth,
      [&](const py::object& node, long level) {
        // top is written here even if its class has another _str, so such a _str can call this
        // function without being called back for the same node.
        if (!node.is(top) && !usesMethod(node, "_str", own_str)) {
          out += std::string(py::str(callMethod(node, "_str", level)));
          return py::list();
        }
        // Level 2 gives four blanks; the clamp keeps a negative level from becoming a huge
        // unsigned count.
        out += std::string(2 * static_cast<size_t>(std::max(level, 0L)), ' ') + "'" + nameOf(node) +
               "' (type=" + std::string(py::str(callMethod(node, "type"))) + ")\n";
        return children(node);
      },
      kind);
  return out;
}

}  // namespace halvorn::bind
