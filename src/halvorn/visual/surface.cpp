/*
 * Loads mesh files into drawn surfaces and binds the surface class for Python. setConfig resolves
 * the file name, offset and material of a message, and createMesh picks a reader by extension and
 * hands it on as the shape source. A file is read and checked in full before its reader reaches a
 * surface or the cache. The cache is shared by the whole process and holds readers weakly, so the
 * surfaces that draw a mesh are what keep it in memory.
 */
#include "visual/surface.h"

#include <vtkAbstractPolyDataReader.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkPolyData.h>

#include <vtkWeakPointer.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <unordered_map>
#include <fstream>
#include <sstream>
#include <string_view>

#include "common/errors.h"
#include "common/files.h"
#include "common/logging.h"
#include "common/shown.h"
#include "common/vtk_errors.h"
#include "conversions/conversions.h"
#include "core/obj_check.h"
#include "core/ply_check.h"
#include "visual/visual.h"

namespace halvorn::visual {
namespace {

// Python's own os.path splits and joins the names here, so they follow the same rules as in the
// calling scripts.
py::module_& osPath() {
  static py::module_* path = new py::module_(py::module_::import("os.path"));  // leaked: outlives finalisation
  return *path;
}

[[noreturn]] void raiseUnreadable(const std::string& filename, const std::string& reason = "") {
  bind::raiseValueError("Mesh file '" + filename + "' could not be read" + (reason.empty() ? "" : ": " + reason));
}

// VTK's PLY and OBJ readers crash on malformed files: those are checked whole before they read them.
void checkContent(const std::string& filename, std::string (*problemOf)(std::string_view)) {
  // Binary mode hands the checker the bytes exactly as they are on disk; the whole file is held in
  // memory while it is checked.
  std::ifstream file(filename, std::ios::binary);
  if (!file) raiseUnreadable(filename);
  std::ostringstream content;
  content << file.rdbuf();
  if (const std::string problem = problemOf(content.str()); !problem.empty()) raiseUnreadable(filename, problem);
}

// Cells that name points the mesh does not have would be read out of bounds by every later stage.
bool cellsReferToTheirPoints(vtkPolyData* mesh) {
  // Vertices, lines, polygons and strips are all walked, since each has its own cell array. With 8
  // points the ids 0 to 7 pass, and 8 or -1 fails the mesh at once.
  const vtkIdType points = mesh->GetNumberOfPoints();
  for (vtkCellArray* cells : {mesh->GetVerts(), mesh->GetLines(), mesh->GetPolys(), mesh->GetStrips()}) {
    if (!cells) continue;
    auto it = vtk::TakeSmartPointer(cells->NewIterator());
    for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell()) {
      vtkIdType n = 0;
      const vtkIdType* ids = nullptr;
      it->GetCurrentCell(n, ids);
      for (vtkIdType i = 0; i < n; ++i)
        if (ids[i] < 0 || ids[i] >= points) return false;
    }
  }
  return true;
}

bool pointsAreFinite(vtkPolyData* mesh) {
  vtkPoints* points = mesh->GetPoints();
  // A mesh without a points object has nothing that could be infinite; readOrRaise turns away
  // meshes with no points before it asks.
  if (!points) return true;
  double p[3];
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i) {
    points->GetPoint(i, p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
  }
  return true;
}

// Reads the file now, so a file that is not a mesh fails here instead of drawing nothing (or
// crashing at the first render).
void readOrRaise(vtkAbstractPolyDataReader* reader, const std::string& filename) {
  // The content check must come before Update, which is where the reader parses the file. STL
  // files match neither cast and go straight to the reader.
  if (vtkPLYReader::SafeDownCast(reader)) checkContent(filename, core::plyProblem);
  else if (vtkOBJReader::SafeDownCast(reader)) checkContent(filename, core::objProblem);
  {
    // VTK reports a failed read as an error event, not as a C++ exception, so the errors are
    // counted while Update runs.
    bind::VtkErrorWatch errors(reader);
    reader->Update();
    if (errors.errors() > 0) raiseUnreadable(filename);
  }
  // The output belongs to the reader, so this plain pointer is good only while the reader lives.
  vtkPolyData* mesh = reader->GetOutput();
  if (!cellsReferToTheirPoints(mesh)) raiseUnreadable(filename, "faces refer to missing vertices");
  if (mesh->GetNumberOfPoints() == 0) bind::raiseValueError("Mesh file '" + filename + "' holds no points");
  // Such a mesh has no bounds and draws nothing.
  if (!pointsAreFinite(mesh)) raiseUnreadable(filename, "vertices that are not finite");
  // Points alone draw nothing: what a truncated binary STL leaves, for one.
  if (mesh->GetNumberOfCells() == 0) bind::raiseValueError("Mesh file '" + filename + "' holds no faces");
}

// Only the name is set: nothing is opened until the reader is updated, so a missing file does not
// fail here.
template <class Reader>
vtkSmartPointer<Reader> newReader(const std::string& filename) {
  auto reader = vtkSmartPointer<Reader>::New();
  reader->SetFileName(filename.c_str());
  return reader;
}

}  // namespace

vtkSmartPointer<vtkOBJReader> VisualSurface::loadObj(const std::string& filename) {
  return newReader<vtkOBJReader>(filename);
}
vtkSmartPointer<vtkPLYReader> VisualSurface::loadPly(const std::string& filename) {
  return newReader<vtkPLYReader>(filename);
}
vtkSmartPointer<vtkSTLReader> VisualSurface::loadStl(const std::string& filename) {
  return newReader<vtkSTLReader>(filename);
}

namespace {

// Meshes read once per file: surfaces that show the same file share its reader, whose output
// feeds each surface's own mapper (each actor keeps its own transform and look). An entry is
// used again only while the file keeps the modification time and size it had when it was read;
// it lives as long as some surface holds its reader.
struct CachedMesh {
  // Does not keep the reader alive: it turns null when the last owner lets go, and the entry then
  // counts as absent until it is replaced or swept out.
  vtkWeakPointer<vtkAbstractPolyDataReader> reader;
  std::filesystem::file_time_type modified;
  std::uintmax_t size = 0;
};

std::unordered_map<std::string, CachedMesh>& meshCache() {
  static auto* cache = new std::unordered_map<std::string, CachedMesh>();  // outlives finalisation
  return *cache;
}

// False when the time or the size cannot be had. The error_code overloads keep a missing file from
// throwing, and the outputs are to be used only after true.
bool fileStamp(const std::string& filename, std::filesystem::file_time_type& modified, std::uintmax_t& size) {
  std::error_code error;
  modified = std::filesystem::last_write_time(filename, error);
  if (error) return false;
  size = std::filesystem::file_size(filename, error);
  return !error;
}

// Drops the entries whose reader is gone, but only once the map has doubled since the last sweep,
// so the cost stays small per mesh added. The first sweep comes at 128 entries; if 100 of them are
// still in use, kept becomes 100 and the next comes at 200. The floor of 64 keeps small maps from
// being swept again and again.
void forgetReleasedMeshes() {
  static std::size_t kept = 64;
  auto& cache = meshCache();
  if (cache.size() < 2 * kept) return;
  for (auto it = cache.begin(); it != cache.end();) it = it->second.reader ? std::next(it) : cache.erase(it);
  kept = std::max<std::size_t>(64, cache.size());
}

}  // namespace

// The surface changes only in the last statement, so a file that fails to load leaves the previous
// mesh drawn. A cached reader has already passed readOrRaise and is not checked again.
void VisualSurface::createMesh(const std::string& filename, double scale) {
  // The extension is compared in lower case, so "part.STL" is read as ".stl".
  const std::string extension =
      py::str(osPath().attr("splitext")(filename)[py::int_(1)].attr("lower")()).cast<std::string>();
  if (extension != ".stl" && extension != ".obj" && extension != ".ply")
    bind::raiseValueError("Unsupported file extension, '" + extension + "'.");

  std::filesystem::file_time_type modified;
  std::uintmax_t size = 0;
  // The stamp is taken before the read: if the file is rewritten meanwhile, the entry holds the
  // older stamp and the next call reads the file again.
  const bool stamped = fileStamp(filename, modified, size);
  auto& cache = meshCache();
  vtkSmartPointer<vtkAbstractPolyDataReader> reader;
  // The key is the name as given, so two spellings of one path are two entries. A changed file
  // misses here, while surfaces that already show it keep their old reader.
  if (auto found = cache.find(filename); stamped && found != cache.end() && found->second.reader &&
                                         found->second.modified == modified && found->second.size == size)
    reader = found->second.reader.GetPointer();
  if (!reader) {
    if (extension == ".stl") reader = loadStl(filename);
    else if (extension == ".obj") reader = loadObj(filename);
    else reader = loadPly(filename);
    readOrRaise(reader, filename);
    // A file without a stamp is still drawn but not cached, because a later change to it could not
    // be noticed. Failed reads never get this far.
    if (stamped) {
      forgetReleasedMeshes();
      cache[filename] = CachedMesh{reader.GetPointer(), modified, size};
    }
  }
  setShapeSourceDeferred(reader, scale, false);
}

// Gathers the offset, scale and material first, then loads the mesh, and only after that stores
// the message, so a missing file or unreadable mesh leaves _config and the offset as they were.
void VisualSurface::setConfig(py::object self, py::object config, py::object mesh_file_path_given, py::object materials) {
  const py::object mesh_file_path = bind::fspath(mesh_file_path_given);
  auto& surface = self.cast<VisualSurface&>();
  if (!bind::pathExists(mesh_file_path))
    bind::raiseValueError("Path '" + py::str(mesh_file_path).cast<std::string>() + "' not found");

  // Everything that can fail comes before the first change.
  py::object offset = py::cast(conversions::pbToPose3(config.attr("pose")));
  py::object mesh = config.attr("mesh");
  py::str name = mesh.attr("filename");
  const double scale = mesh.attr("scale").cast<double>();
  py::object material_name = config.attr("material");
  py::object material;
  // An unknown material is no error: the handle stays null, and further down this gives a debug
  // message in place of a change of look.
  if (materials.attr("__contains__")(material_name).cast<bool>())
    material = materials[material_name].attr("_getConfig")();

  // A message without a file name keeps whatever mesh is drawn, yet its offset and material are
  // still applied.
  if (py::len(name) > 0) {
    py::module_& visual = visualModule();
    py::object prefix = visual.attr("RESOURCE_PREFIX");
    py::object path;
    // The prefix is looked for anywhere in the name and cut out before joining. Without it, an
    // absolute name replaces mesh_file_path altogether, as os.path.join does.
    if (name.attr("__contains__")(prefix).cast<bool>())
      path = osPath().attr("join")(visual.attr("RESOURCE_PATH"), name.attr("replace")(prefix, ""));
    else
      path = osPath().attr("join")(mesh_file_path, name);
    const std::string resolved = py::str(path).cast<std::string>();
    if (!bind::pathExists(path)) bind::raiseValueError("File '" + resolved + "' not found");
    surface.createMesh(resolved, scale);
  }

  self.attr("_config") = config;
  surface.setOffset(offset);
  if (material) surface.setMaterial(material);
  else bind::logDebug("Material '" + py::str(material_name).cast<std::string>() + "' not found");
  // Placing at the identity pose leaves the mesh standing at its offset alone until setPose is
  // called.
  placeElement(self, core::RigidTransform());
}

// The static loaders hand out fresh readers that bypass both the cache and the checks, while
// _createMesh goes through both, as _setConfig does.
void bindSurface(py::module_& m) {
  // Made once, like a default argument: an empty map that no call changes.
  py::dict no_materials;
  bind::ModelClass<VisualSurface, VisualElement> cls(m, "VisualSurface",
                                                     "The drawn mesh (OBJ, PLY or STL) of one surface of a body.");
  defineOffsetElement<shown::shape_pb2::Surface>(cls, "Surface",
                                                 "An empty surface: no mesh, identity offset, empty shape_pb2.Surface.",
                                                 "Pose of the mesh relative to the pose given to setPose.");
  cls.def("_setConfig",
          shown::as<void(py::object, shown::shape_pb2::Surface, shown::Path,
                         shown::Mapping<shown::Str, shown::Material>)>(&VisualSurface::setConfig),
          py::arg("config"), py::arg("mesh_file_path"), py::arg("materials") = no_materials,
          "Load the mesh that config names (relative to the folder mesh_file_path, or to RESOURCE_PATH when the "
          "name carries RESOURCE_PREFIX), apply its material from materials (name -> Material) and stand it at its "
          "offset. ValueError for a missing folder or file, an unsupported extension or an unreadable mesh.")
      .def(
          "filename", [](py::object self) -> shown::Str { return self.attr("_config").attr("mesh").attr("filename"); },
          "The mesh file name as the message gives it, unresolved.")
      .def("setPose", &VisualSurface::setPose, py::arg("pose"), "Place the mesh at pose @ _offset.")
      .defStatic("_loadObj", [](const bind::PathText& filename) { return VisualSurface::loadObj(filename); },
                 py::arg("filename"), "A new vtkOBJReader of filename (not read yet).")
      .defStatic("_loadPly", [](const bind::PathText& filename) { return VisualSurface::loadPly(filename); },
                 py::arg("filename"), "A new vtkPLYReader of filename (not read yet).")
      .defStatic("_loadStl", [](const bind::PathText& filename) { return VisualSurface::loadStl(filename); },
                 py::arg("filename"), "A new vtkSTLReader of filename (not read yet).")
      .def("_createMesh",
           [](VisualSurface& surface, const bind::PathText& filename, double scale) { surface.createMesh(filename, scale); },
           py::arg("filename"), py::arg("scale"),
           "Read filename with the reader its extension names and draw it, scaled by scale when scale > 0.");
}

}  // namespace halvorn::visual
