// Data handed over at run time: a poly-line through positions, drawn as a tube or a line.
#pragma once

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTubeFilter.h>

#include <string>

#include "visual/element.h"

namespace halvorn::visual {

class VisualTrajectory : public VisualElement {
 public:
  VisualTrajectory();
  // The pipeline, built once: poly data -> [tube filter] -> mapper.
  void build(const std::string& color, double opacity, double radius_m, bool use_tube);

  // Replaces the drawn line; a position of other than three numbers raises AssertionError and
  // keeps the previous line.
  void setPositions(py::handle positions);

  vtkPolyData* polyData() const { return poly_data_; }
  bool usesTube() const { return use_tube_; }
  vtkTubeFilter* tubeFilter() const { return tube_filter_; }

 private:
  vtkSmartPointer<vtkPolyData> poly_data_;
  bool use_tube_ = false;
  vtkSmartPointer<vtkTubeFilter> tube_filter_;
};

void bindTrajectory(py::module_& m);

}  // namespace halvorn::visual
