/*
 * Copies Python point data into a new vtkPoints, by one block read for arrays and entry by entry
 * for everything else.
 */
#include "visual/points.h"

#include <pybind11/numpy.h>

#include "common/errors.h"
#include "common/numpy.h"

namespace halvorn::visual {

vtkSmartPointer<vtkPoints> readPoints(py::handle points) {
  auto out = vtkSmartPointer<vtkPoints>::New();
  // vtkPoints stores floats by default, which would round the coordinates.
  out->SetDataTypeToDouble();
  // Clouds are often large arrays: copy them without a Python call per point.
  if (py::isinstance<py::array>(points)) {
    // Converts other number types and strided views to packed rows of doubles, so point i starts
    // at data + 3 * i.
    auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(points);
    if (!array) throw py::error_already_set();
    if (array.ndim() == 2 || (array.ndim() == 1 && array.shape(0) == 0)) {
      const py::ssize_t n = array.shape(0);
      // The test of n comes first because an empty one-dimensional array has no second dimension
      // to ask for.
      bind::require(n == 0 || array.shape(1) == 3);
      out->SetNumberOfPoints(n);
      const double* data = array.data();
      for (py::ssize_t i = 0; i < n; ++i) out->SetPoint(i, data + 3 * i);
      return out;
    }
  }
  for (py::handle entry : py::iter(points)) {
    const Eigen::Vector3d p = bind::readVector3(entry);
    out->InsertNextPoint(p.data());
  }
  return out;
}

}  // namespace halvorn::visual
