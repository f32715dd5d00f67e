// 3-D points handed to the data elements (trajectories, point clouds).
#pragma once

#include <pybind11/pybind11.h>

#include <vtkPoints.h>
#include <vtkSmartPointer.h>

namespace halvorn::visual {

namespace py = pybind11;

// New points from a sequence of 3-number entries (lists, tuples, arrays) or an (n, 3) array, in
// order. An entry of another length raises AssertionError before anything is returned.
vtkSmartPointer<vtkPoints> readPoints(py::handle points);

}  // namespace halvorn::visual
