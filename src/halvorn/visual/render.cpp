#include "visual/render.h"

#include <vtkCamera.h>
#include <vtkLightKit.h>
#include <vtkNew.h>
#include <vtkPNGWriter.h>
#include <vtkProp.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkWindowToImageFilter.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "common/display.h"
#include "common/errors.h"
#include "common/vtk_caster.h"
#include "common/vtk_errors.h"
#include "visual/element.h"
#include "visual/group.h"

namespace halvorn::visual {
namespace {

void addProps(vtkRenderer* renderer, py::handle item) {
  if (py::isinstance<VisualElement>(item)) {
    // A hidden frame that was never drawn has nothing to add.
    if (vtkProp3D* prop = item.cast<const VisualElement&>().drawnProp()) renderer->AddViewProp(prop);
  } else if (py::isinstance<VisualGroup>(item)) {
    for (py::handle element : py::iter(item.attr("elements")())) addProps(renderer, element);
  } else {
    vtkProp* prop = bind::vtkObjectOf<vtkProp>(item);
    if (!prop)
      bind::raiseTypeError("Cannot render a " + py::str(py::type::of(item).attr("__name__")).cast<std::string>() +
                           ": give visual elements, visual groups or VTK props");
    renderer->AddViewProp(prop);
  }
}

}  // namespace

void renderToPng(py::handle items, const std::string& filename, int width, int height) {
  if (width < 1 || height < 1) bind::raiseValueError("Image size must be positive");
  vtkNew<vtkRenderer> renderer;
  for (py::handle item : py::iter(items)) addProps(renderer, item);
  // Checked before the first window exists: without a display VTK aborts the process.
  bind::requireDisplay();

  renderer->SetBackground(0.94, 0.95, 0.97);
  // Key, fill, back and head lights: physically based materials look flat under the headlight alone.
  vtkNew<vtkLightKit> lights;
  lights->AddLightsToRenderer(renderer);
  vtkCamera* camera = renderer->GetActiveCamera();
  camera->SetFocalPoint(0, 0, 0);
  camera->SetPosition(1.0, -1.6, 0.9);
  camera->SetViewUp(0, 0, 1);
  renderer->ResetCamera();

  vtkNew<vtkRenderWindow> window;
  window->SetOffScreenRendering(1);
  window->SetSize(width, height);
  window->AddRenderer(renderer);
  window->Render();

  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(window);
  grab->Update();

  // Written aside and renamed over the target, so a failed write never leaves half a file.
  const std::string partial = filename + ".partial-" + std::to_string(::getpid());
  vtkNew<vtkPNGWriter> writer;
  writer->SetFileName(partial.c_str());
  writer->SetInputConnection(grab->GetOutputPort());
  int errors = 0;
  {
    bind::VtkErrorWatch watch(writer);
    writer->Write();
    errors = watch.errors();
  }
  std::error_code ec;
  if (errors > 0 || writer->GetErrorCode() != 0) {
    std::filesystem::remove(partial, ec);
    bind::raise(PyExc_OSError, "Cannot write image '" + filename + "'");
  }
  std::filesystem::rename(partial, filename, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    bind::raise(PyExc_OSError, "Cannot write image '" + filename + "'");
  }
  window->Finalize();
}

void bindRender(py::module_& m) {
  m.def("hasDisplay", &bind::hasDisplay, "Whether an X display is usable for rendering (VTK renders only through X here).");
  m.def("requireDisplay", &bind::requireDisplay,
        "Raise RuntimeError unless an X display is usable. Call before rendering with VTK yourself: without one "
        "VTK aborts the process.");
  m.def("renderToPng", &renderToPng, py::arg("items"), py::arg("filename"), py::arg("width") = 800,
        py::arg("height") = 600,
        "Render visual elements, visual groups or VTK props off screen and write the picture to filename (PNG). "
        "RuntimeError when no X display is usable.");
}

}  // namespace halvorn::visual
