/*
 * Assembles the Python module of the visual layer and holds the few values its C++ code shares.
 * bindModule() first imports what the bindings rely on, then copies the package constants, runs
 * each binder and finally registers the element classes. The accessors hand out the large float
 * and two modules that are imported on first use and then kept.
 */
#include "visual/visual.h"

#include "common/vtk_caster.h"
#include "visual/element.h"
#include "visual/frames.h"
#include "visual/group.h"
#include "visual/obstacle.h"
#include "visual/pointcloud.h"
#include "visual/render.h"
#include "visual/surface.h"
#include "visual/trajectory.h"

namespace halvorn::visual {
namespace {

// Holds this value until bindModule() replaces it with the package's own.
double g_large_float = 1e30;

// Leaked on purpose: module objects must outlive the interpreter's finalisation of statics.
py::module_& cachedImport(py::module_*& slot, const char* name) {
  // If the import throws, the slot stays null and the next call tries again.
  if (!slot) slot = new py::module_(py::module_::import(name));
  return *slot;
}

py::module_* g_visual = nullptr;
py::module_* g_material = nullptr;

}  // namespace

double largeFloat() { return g_large_float; }
py::module_& visualModule() { return cachedImport(g_visual, "halvorn.visual"); }
py::module_& materialModule() { return cachedImport(g_material, "halvorn.material"); }

void bindModule(py::module_& m) {
  py::module_::import("halvorn.pose");
  materialModule();
  py::module_::import("halvorn.conversions");
  py::module_::import("draxen.api.shape_pb2");
  // The classes of every VTK object handed out, so each reaches Python as its own class.
  bind::importVtkModules({"vtkCommonCore", "vtkCommonDataModel", "vtkCommonExecutionModel", "vtkCommonTransforms",
                          "vtkFiltersCore", "vtkFiltersGeneral", "vtkFiltersSources", "vtkIOGeometry", "vtkIOPLY",
                          "vtkRenderingCore", "vtkRenderingOpenGL2", "vtkRenderingAnnotation"});
  m.doc() = "Everything drawn through VTK: elements, frames, trackball, bounding box, meshes, obstacles, "
            "trajectories, point clouds and groups. Add an element's _getActor() to your own vtkRenderer.";

  py::module_ constants = py::module_::import("halvorn.constants");
  // Read before the binders run, so that largeFloat() already gives the package value to them. It
  // is a copy: assigning LARGE_FLOAT in Python later does not change it.
  g_large_float = constants.attr("LARGE_FLOAT").cast<double>();
  m.attr("LARGE_FLOAT") = constants.attr("LARGE_FLOAT");
  m.attr("RESOURCE_PATH") = constants.attr("RESOURCE_PATH");
  m.attr("RESOURCE_PREFIX") = constants.attr("RESOURCE_PREFIX");

  // Comes before the binders of derived classes, because pybind11 needs a base such as
  // VisualElement registered first.
  bindElement(m);
  bindFrames(m);
  bindSurface(m);
  bindObstacle(m);
  bindTrajectory(m);
  bindPointcloud(m);
  bindGroup(m);
  bindRender(m);
  // Looks the classes up on m by name, so it must follow the binders; a name not bound there
  // raises AttributeError.
  for (const char* name : {"VisualElement", "VisualCoordinate", "VisualTrackball", "VisualBoundingBox", "VisualSurface",
                           "VisualObstacle", "VisualTrajectory", "VisualPointcloud"})
    registerElementClass(m.attr(name));
}

}  // namespace halvorn::visual
