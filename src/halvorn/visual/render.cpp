#include "visual/render.h"

#include <vtkCamera.h>
#include <vtkLightKit.h>
#include <vtkNew.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkOpenGLState.h>
#include <vtkPNGWriter.h>
#include <vtkProp.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowToImageFilter.h>

#include <vtk_glew.h>

#include <algorithm>
#include <string>

#include "common/display.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/vtk_caster.h"
#include "common/vtk_errors.h"
#include "visual/element.h"
#include "visual/group.h"

namespace halvorn::visual {
namespace {

void addProps(vtkRenderer* renderer, py::handle items) {
  auto children = [](py::handle item) -> py::object {
    if (!py::isinstance<VisualElement>(item) && py::isinstance<VisualGroup>(item)) return item.attr("elements")();
    return py::object();
  };
  walkNested(items, children, [renderer](py::handle item) {
    if (py::isinstance<VisualElement>(item)) {
      // A hidden frame that was never drawn has nothing to add.
      if (vtkProp3D* drawn = item.cast<const VisualElement&>().drawnProp()) renderer->AddViewProp(drawn);
      return;
    }
    vtkProp* prop = bind::vtkObjectOf<vtkProp>(item);
    if (!prop)
      bind::raiseTypeError("Cannot render a " + py::str(py::type::of(item).attr("__name__")).cast<std::string>() +
                           ": give visual elements, visual groups or VTK props");
    renderer->AddViewProp(prop);
  });
}

// X window sizes are 16 bits wide; the driver's limits are usually far lower.
constexpr int kXWindowLimit = 65535;
// When the driver cannot be asked: what every current OpenGL driver supports.
constexpr int kFallbackLimit = 16384;
// A multisampled off-screen window needs about 90 bytes per pixel (8192 x 8192 took 5.7 GB):
// larger pictures would have the process killed for memory rather than fail.
constexpr long long kMaxPixels = 1LL << 26;

// The largest width and height an off-screen window can draw: VTK renders into framebuffer
// textures of the window's size and sets a viewport of that size, so the driver's limits on both
// hold. Asked once, in a small window of its own.
int largestWindowSide() {
  static const int side = [] {
    vtkNew<vtkRenderWindow> window;
    window->SetDisplayId(bind::sharedDisplay());
    window->SetOffScreenRendering(1);
    window->SetSize(1, 1);
    auto* gl = vtkOpenGLRenderWindow::SafeDownCast(window);
    if (!gl) return kFallbackLimit;
    gl->Initialize();
    if (!gl->GetState()) return kFallbackLimit;
    gl->MakeCurrent();
    GLint viewport[2] = {0, 0};
    GLint texture = 0;
    GLint renderbuffer = 0;
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    gl->Finalize();
    const int limit = std::min({viewport[0], viewport[1], texture, renderbuffer});
    return limit > 0 ? std::min(limit, kXWindowLimit) : kFallbackLimit;
  }();
  return side;
}

void refuseOversize(int width, int height, int side) {
  if (width > side || height > side || static_cast<long long>(width) * height > kMaxPixels)
    bind::raiseValueError("Image size " + std::to_string(width) + " x " + std::to_string(height) +
                          " is larger than a render window can take here (at most " + std::to_string(side) +
                          " pixels a side and " + std::to_string(kMaxPixels) + " pixels)");
}

}  // namespace

void renderToPng(py::handle items, const std::string& filename, int width, int height) {
  if (width < 1 || height < 1) bind::raiseValueError("Image size must be positive");
  vtkNew<vtkRenderer> renderer;
  // Larger windows end the process (X refuses them, the driver aborts, or memory runs out).
  refuseOversize(width, height, kXWindowLimit);
  addProps(renderer, items);
  // Checked before the first window exists: without a display VTK aborts the process.
  bind::requireDisplay();
  refuseOversize(width, height, largestWindowSide());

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
  window->SetDisplayId(bind::sharedDisplay());
  window->SetOffScreenRendering(1);
  window->SetSize(width, height);
  window->AddRenderer(renderer);
  window->Render();

  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(window);
  grab->Update();

  // The whole picture first, then written aside and renamed over the target like every other
  // save, so a failed write never leaves half a file and any valid file name can be written.
  vtkNew<vtkPNGWriter> writer;
  writer->WriteToMemoryOn();
  writer->SetInputConnection(grab->GetOutputPort());
  int errors = 0;
  {
    bind::VtkErrorWatch watch(writer);
    writer->Write();
    errors = watch.errors();
  }
  vtkUnsignedCharArray* png = writer->GetResult();
  if (errors > 0 || writer->GetErrorCode() != 0 || !png || png->GetNumberOfValues() == 0)
    bind::raise(PyExc_OSError, "Cannot write image '" + filename + "'");
  const std::string bytes(reinterpret_cast<const char*>(png->GetPointer(0)),
                          static_cast<size_t>(png->GetNumberOfValues()));
  try {
    bind::writeTextAtomically(filename, bytes);
  } catch (py::error_already_set& e) {
    bind::raiseFrom(e, PyExc_OSError, "Cannot write image '" + filename + "'");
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
