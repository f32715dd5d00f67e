// Data handed over at run time: 3-D points, each drawn as a small cube.
#pragma once

#include <vtkCubeSource.h>
#include <vtkGlyph3D.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <string>

#include "visual/element.h"

namespace halvorn::visual {

class VisualPointcloud : public VisualElement {
 public:
  VisualPointcloud();
  // The pipeline, built once: points -> glyph filter (a cube at each) -> mapper.
  void build(const std::string& color, double opacity, double width_m);

  // Replaces the drawn points; a point of other than three numbers raises AssertionError and
  // keeps the previous cloud.
  void setPoints(py::handle pointcloud);

  vtkPolyData* polyData() const { return poly_data_; }
  vtkCubeSource* cubeSource() const { return cube_source_; }
  vtkGlyph3D* glyph() const { return glyph_; }

 private:
  vtkSmartPointer<vtkPolyData> poly_data_;
  vtkSmartPointer<vtkCubeSource> cube_source_;
  vtkSmartPointer<vtkGlyph3D> glyph_;
};

void bindPointcloud(py::module_& m);

}  // namespace halvorn::visual
