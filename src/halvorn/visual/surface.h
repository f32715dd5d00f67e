// The drawn mesh of one surface of a link body, configured by a shape_pb2.Surface message.
#pragma once

#include <vtkOBJReader.h>
#include <vtkPLYReader.h>
#include <vtkSTLReader.h>

#include <string>

#include "visual/element.h"

namespace halvorn::visual {

// The configuration message (_config) lives in the instance __dict__.
class VisualSurface : public OffsetElement {
 public:
  // Checks the folder, the mesh file and its content before anything changes (a failed call
  // leaves the surface as it was), then loads the mesh, applies the named material and stands
  // the surface at its offset.
  static void setConfig(py::object self, py::object config, py::object mesh_file_path, py::object materials);

  // Reader by extension (.stl, .obj, .ply, any case); ValueError for another extension or a file
  // the reader cannot read, with the shape source unchanged.
  void createMesh(const std::string& filename, double scale);

  static vtkSmartPointer<vtkOBJReader> loadObj(const std::string& filename);
  static vtkSmartPointer<vtkPLYReader> loadPly(const std::string& filename);
  static vtkSmartPointer<vtkSTLReader> loadStl(const std::string& filename);
};

void bindSurface(py::module_& m);

}  // namespace halvorn::visual
