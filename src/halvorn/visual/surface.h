// The drawn mesh of one surface of a link body, configured by a shape_pb2.Surface message.
#pragma once

#include <vtkOBJReader.h>
#include <vtkPLYReader.h>
#include <vtkSTLReader.h>

#include <string>

#include "visual/element.h"

namespace halvorn::visual {

class VisualSurface : public OffsetElement {
 public:
  VisualSurface();

  // The message itself, as last given.
  const py::object& config() const { return config_; }
  // Checks the folder, the mesh file and its content before anything changes (a failed call
  // leaves the surface as it was), then loads the mesh, applies the named material and stands
  // the surface at its offset.
  void setConfig(py::object config, py::object mesh_file_path, py::object materials);
  // The mesh name as the message gives it, unresolved.
  std::string filename() const;

  // Reader by extension (.stl, .obj, .ply, any case); ValueError for another extension or a file
  // the reader cannot read, with the shape source unchanged.
  void createMesh(const std::string& filename, double scale);

  static vtkSmartPointer<vtkOBJReader> loadObj(const std::string& filename);
  static vtkSmartPointer<vtkPLYReader> loadPly(const std::string& filename);
  static vtkSmartPointer<vtkSTLReader> loadStl(const std::string& filename);

 private:
  py::object config_;
};

void bindSurface(py::module_& m);

}  // namespace halvorn::visual
