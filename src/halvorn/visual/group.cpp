/*
 * Finds the box around a chain's elements and fits a wireframe to it. A group's getBounds hands
 * `_elements` to unionBounds, which opens nested groups through walkNested and merges the box of
 * each leaf; update passes the result to `_bbox`. Two checks stop endless recursion: walkNested
 * tracks the items it is inside, BoundingGuard the groups whose getBounds is running.
 */
#include "visual/group.h"

#include <pybind11/stl.h>

#include <unordered_set>
#include <vector>

#include "common/errors.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "visual/frames.h"
#include "visual/visual.h"

namespace halvorn::visual {

namespace {

[[noreturn]] void raiseLoop() { bind::raiseRuntimeError("A visual group contains itself"); }

// Groups whose getBounds runs on this thread: an element whose _getBounds comes back to one of
// them would recurse without end.
thread_local std::unordered_set<PyObject*> g_bounding;

// Marks a group as being measured for the length of a scope. If the group is marked already the
// constructor throws, so this guard's destructor never runs and the entry stays until the outer
// guard, which made it, removes it.
class BoundingGuard {
 public:
  explicit BoundingGuard(py::handle group) : group_(group.ptr()) {
    if (!g_bounding.insert(group_).second) raiseLoop();
  }
  ~BoundingGuard() { g_bounding.erase(group_); }
  BoundingGuard(const BoundingGuard&) = delete;
  BoundingGuard& operator=(const BoundingGuard&) = delete;

 private:
  // Borrowed, and used just as an identity: the caller keeps the group alive while the guard
  // stands.
  PyObject* group_;
};

}  // namespace

// For [a, G, c] with G holding [b] the visits are a, b, c: G's level is pushed, used up and popped
// before the outer one resumes at its stored index.
void walkNested(py::handle items, const std::function<py::object(py::handle)>& children,
                const std::function<void(py::handle)>& visit) {
  // Each level walks its items as they were when it was entered: a visit (an element's _getBounds,
  // say) may change any group's list.
  struct Level {
    py::object owner;  // held: a Python call below may drop every other reference
    py::tuple items;
    size_t next = 0;
  };
  std::vector<Level> path;
  std::unordered_set<PyObject*> open;
  path.push_back({py::none(), bind::snapshot(items)});
  while (!path.empty()) {
    Level& level = path.back();
    if (level.next == level.items.size()) {
      // An item is closed together with its level, so a group may appear twice side by side; only
      // meeting it inside itself is a loop.
      open.erase(level.owner.ptr());
      path.pop_back();
      continue;
    }
    py::object item = level.items[level.next++];
    py::object nested = children(item);
    // A null object marks a leaf; an empty iterable still opens a level, which visits nothing.
    if (!nested) {
      visit(item);
      continue;
    }
    if (!open.insert(item.ptr()).second) raiseLoop();
    // May move the vector's storage and leave `level` dangling, so it is not touched after this.
    path.push_back({item, bind::snapshot(nested)});
  }
}

Bounds unionBounds(py::handle elements) {
  Bounds b = invertedBounds();
  auto children = [](py::handle element) -> py::object {
    // A subclass with its own _getBounds is measured through that, like a plain element.
    if (py::isinstance<VisualGroup>(element) && !py::hasattr(element, "_getBounds")) return element.attr("_elements");
    return py::object();
  };
  walkNested(elements, children, [&b](py::handle element) {
    const Bounds e = readBounds(element.attr("_getBounds")());
    // An empty actor reports VTK's (1, -1, ...) box; taken index by index it would stretch the
    // union over [-1, 1].
    if (e[0] > e[1] || e[2] > e[3] || e[4] > e[5]) return;
    // Minima and maxima merge separately: x over [0, 1], then [-2, 0.5], gives [-2, 1]. A NaN
    // fails both comparisons and changes nothing.
    for (int i = 0; i < 6; i += 2) {
      if (e[i] < b[i]) b[i] = e[i];
      if (e[i + 1] > b[i + 1]) b[i + 1] = e[i + 1];
    }
  });
  return b;
}

void bindGroup(py::module_& m) {
  bind::ModelClass<VisualGroup>(
      m, "VisualGroup",
      "The visual elements of one chain, with a bounding box (hidden until shown) fitted around them.")
      .init(
          [](py::object self, shown::List<shown::VisualElement> elements) {
            py::object box = visualModule().attr("VisualBoundingBox")();
            box.attr("show")(py::arg("show") = false);
            self.attr("_bbox") = box;
            self.attr("_elements") = elements;
          },
          py::arg("elements"), "Group elements (a list of visual elements, kept as given) with a hidden bounding box.")
      .def(
          "showBoundingBox",
          [](py::object self, bool show) {
            self.attr("update")();
            self.attr("_bbox").attr("show")(py::arg("show") = show);
          },
          py::arg("show"), "Fit the box to the current bounds, then show (true) or hide (false) it.")
      .def(
          "update",
          [](py::object self) { self.attr("_bbox").attr("setBounds")(py::arg("bounds") = self.attr("getBounds")()); },
          "Fit the box to the current bounds of the elements.")
      .def(
          "elements",
          [](py::object self) -> shown::List<shown::VisualElement> {
            py::list out;
            out.append(self.attr("_bbox"));
            for (py::handle element : py::iter(self.attr("_elements"))) out.append(element);
            return out;
          },
          "A new list: the bounding box, then the grouped elements in their order.")
      .def(
          "getBounds",
          [](py::object self) -> shown::List<shown::Float> {
            // Needed besides walkNested's check, which does not see an element whose _getBounds
            // calls this getBounds again.
            BoundingGuard guard(self);
            const Bounds b = unionBounds(self.attr("_elements"));
            return py::list(py::cast(b));
          },
          "[xmin, xmax, ymin, ymax, zmin, zmax] over the elements (world frame), a new list on every call; "
          "frames and elements without geometry do not count.");
}

}  // namespace halvorn::visual
