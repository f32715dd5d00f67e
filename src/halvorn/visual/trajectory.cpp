/*
 * Draws a line through positions with a VTK pipeline whose data source stays the same object for
 * the element's whole life. The constructor creates that poly data empty, build() connects it to
 * the actor directly or through a tube filter, and setPositions() swaps the points and line inside
 * it. The binding runs build() from the Python constructor, so the pipeline stands before
 * positions arrive.
 */
#include "visual/trajectory.h"

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkNamedColors.h>
#include <vtkNew.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyLine.h>
#include <vtkProperty.h>

#include "common/shown.h"
#include "visual/points.h"

namespace halvorn::visual {

VisualTrajectory::VisualTrajectory()
    : VisualElement(vtkSmartPointer<vtkActor>::New(), false), poly_data_(vtkSmartPointer<vtkPolyData>::New()) {}

void VisualTrajectory::build(const std::string& color, double opacity, double radius_m, bool use_tube) {
  use_tube_ = use_tube;
  vtkNew<vtkNamedColors> colors;
  vtkNew<vtkPolyDataMapper> mapper;
  if (use_tube_) {
    // Created only in this branch, so in line mode the pointer stays null and use_tube_ must be
    // checked before it is used.
    tube_filter_ = vtkSmartPointer<vtkTubeFilter>::New();
    tube_filter_->SetInputData(poly_data_);
    tube_filter_->SetRadius(radius_m);
    tube_filter_->SetNumberOfSides(50);
    tube_filter_->Update();
    mapper->SetInputConnection(tube_filter_->GetOutputPort());
  } else {
    mapper->SetInputData(poly_data_);
  }
  vtkActor* actor = surfaceActor();
  actor->SetMapper(mapper);
  // GetColor3d gives black for a name it does not know, so a misspelt colour raises nothing.
  actor->GetProperty()->SetColor(colors->GetColor3d(color).GetData());
  actor->GetProperty()->SetOpacity(opacity);
}

void VisualTrajectory::setPositions(py::handle positions) {
  // Read first, so that positions it refuses raise while poly_data_ still holds the previous line.
  vtkSmartPointer<vtkPoints> points = readPoints(positions);
  const vtkIdType n = points->GetNumberOfPoints();
  vtkNew<vtkPolyLine> line;
  line->GetPointIds()->SetNumberOfIds(n);
  // One cell joins the points in input order: three positions give ids 0, 1, 2 and so two
  // segments.
  for (vtkIdType i = 0; i < n; ++i) line->GetPointIds()->SetId(i, i);
  vtkNew<vtkCellArray> lines;
  lines->InsertNextCell(line);
  // Changed in place, since the mapper or tube filter holds this very object; a new one would not
  // be drawn.
  poly_data_->SetPoints(points);
  poly_data_->SetLines(lines);
  // Brings the filter's output up to date now, so a reader of _tubeFilter need not wait for a
  // render.
  if (use_tube_) tube_filter_->Update();
}

void bindTrajectory(py::module_& m) {
  bind::ModelClass<VisualTrajectory, VisualElement>(m, "VisualTrajectory",
                                                    "A poly-line through 3-D positions, drawn as a tube or as a line.")
      .init([](py::object self, const std::string& color, double opacity, double radius_m,
               bool use_tube) { self.cast<VisualTrajectory&>().build(color, opacity, radius_m, use_tube); },
            py::arg("color") = "Peacock", py::arg("opacity") = 0.5, py::arg("radius_m") = 0.005,
            py::arg("use_tube") = true,
            "color: a vtkNamedColors name; radius_m: tube radius (m), used only with use_tube.")
      .def(
          "setPositions",
          [](VisualTrajectory& self, shown::Sequence<shown::ArrayLike> positions) { self.setPositions(positions); },
          py::arg("positions"),
          "Draw one line through positions (a list of 3-number positions, m, or an (n, 3) array), in order.")
      .defPropertyReadonly("_polyData", &VisualTrajectory::polyData, "The points and the poly-line drawn.")
      .defPropertyReadonly("_use_tube", &VisualTrajectory::usesTube, "Whether the line is drawn as a tube.")
      .defPropertyReadonly(
          "_tubeFilter",
          [](const VisualTrajectory& t) {
            // An AttributeError lets hasattr() answer False and getattr() use its default in line
            // mode.
            if (!t.usesTube()) throw py::attribute_error("A trajectory drawn as a line has no '_tubeFilter'");
            return t.tubeFilter();
          },
          "The vtkTubeFilter (only when drawn as a tube).");
}

}  // namespace halvorn::visual
