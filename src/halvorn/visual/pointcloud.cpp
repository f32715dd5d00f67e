/*
 * Draws a set of 3-D points as equal cubes through a VTK pipeline. The constructor only makes the
 * parts, build wires them to the actor once, and setPoints then swaps the points in the shared
 * poly data, so the mapper and actor stay as they are from one cloud to the next.
 */
#include "visual/pointcloud.h"

#include <vtkActor.h>
#include <vtkNamedColors.h>
#include <vtkNew.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>

#include "common/shown.h"
#include "visual/points.h"

namespace halvorn::visual {

VisualPointcloud::VisualPointcloud()
    : VisualElement(vtkSmartPointer<vtkActor>::New(), false),
      poly_data_(vtkSmartPointer<vtkPolyData>::New()),
      cube_source_(vtkSmartPointer<vtkCubeSource>::New()),
      glyph_(vtkSmartPointer<vtkGlyph3D>::New()) {}

// The cube source has its default edge of 1, and the points carry no scalars that would scale it,
// so the factor is the edge length: 0.002 draws cubes of 2 mm. vtkNamedColors gives black for a
// name it does not know.
void VisualPointcloud::build(const std::string& color, double opacity, double width_m) {
  vtkNew<vtkNamedColors> colors;
  glyph_->SetSourceConnection(cube_source_->GetOutputPort());
  glyph_->SetInputData(poly_data_);
  glyph_->SetScaleFactor(width_m);
  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputConnection(glyph_->GetOutputPort());
  vtkActor* actor = surfaceActor();
  actor->SetMapper(mapper);
  actor->GetProperty()->SetColor(colors->GetColor3d(color).GetData());
  actor->GetProperty()->SetOpacity(opacity);
}

// readPoints either returns a complete new set or throws, so poly_data_ is touched only after all
// the input was read. Update runs the glyph filter here instead of at the next render.
void VisualPointcloud::setPoints(py::handle pointcloud) {
  vtkSmartPointer<vtkPoints> points = readPoints(pointcloud);
  poly_data_->SetPoints(points);
  glyph_->Update();
}

void bindPointcloud(py::module_& m) {
  bind::ModelClass<VisualPointcloud, VisualElement>(m, "VisualPointcloud", "3-D points, each drawn as a small cube.")
      .init([](py::object self, const std::string& color, double opacity,
               double width_m) { self.cast<VisualPointcloud&>().build(color, opacity, width_m); },
            py::arg("color") = "aquamarine", py::arg("opacity") = 1.0, py::arg("width_m") = 0.002,
            "color: a vtkNamedColors name; width_m: the scale of each cube (m).")
      .def(
          "setPoints",
          [](VisualPointcloud& self, shown::Sequence<shown::ArrayLike> pointcloud) { self.setPoints(pointcloud); },
          py::arg("pointcloud"), "Draw pointcloud (a list of 3-number points, m, or an (n, 3) array).")
      .defPropertyReadonly("_polyData", &VisualPointcloud::polyData, "The points drawn (no cells).")
      .defPropertyReadonly("_cubeSource", &VisualPointcloud::cubeSource, "The cube drawn at every point.")
      .defPropertyReadonly("_glyph3d", &VisualPointcloud::glyph, "The vtkGlyph3D that places the cubes.");
}

}  // namespace halvorn::visual
