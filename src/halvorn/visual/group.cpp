#include "visual/group.h"

#include <pybind11/stl.h>

#include "common/model_class.h"
#include "visual/frames.h"
#include "visual/visual.h"

namespace halvorn::visual {

Bounds unionBounds(py::handle elements) {
  Bounds b = invertedBounds();
  for (py::handle element : py::iter(elements)) {
    const Bounds e = readBounds(element.attr("_getBounds")());
    // An empty actor reports VTK's (1, -1, ...) box; taken index by index it would stretch the
    // union over [-1, 1].
    if (e[0] > e[1] || e[2] > e[3] || e[4] > e[5]) continue;
    for (int i = 0; i < 6; i += 2) {
      if (e[i] < b[i]) b[i] = e[i];
      if (e[i + 1] > b[i + 1]) b[i + 1] = e[i + 1];
    }
  }
  return b;
}

void bindGroup(py::module_& m) {
  bind::ModelClass<VisualGroup>(
      m, "VisualGroup",
      "The visual elements of one chain, with a bounding box (hidden until shown) fitted around them.")
      .init(
          [](py::object self, py::object elements) {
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
          [](py::object self) {
            py::list out;
            out.append(self.attr("_bbox"));
            for (py::handle element : py::iter(self.attr("_elements"))) out.append(element);
            return out;
          },
          "A new list: the bounding box, then the grouped elements in their order.")
      .def(
          "getBounds",
          [](py::object self) {
            const Bounds b = unionBounds(self.attr("_elements"));
            return py::list(py::cast(b));
          },
          "[xmin, xmax, ymin, ymax, zmin, zmax] over the elements (world frame), a new list on every call; "
          "frames and elements without geometry do not count.");
}

}  // namespace halvorn::visual
