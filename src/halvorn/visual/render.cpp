#include "visual/render.h"

#include <vtkAxesActor.h>
#include <vtkCamera.h>
#include <vtkCullerCollection.h>
#include <vtkLightKit.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkOpenGLState.h>
#include <vtkPNGWriter.h>
#include <vtkProp.h>
#include <vtkPropCollection.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowToImageFilter.h>

#include <vtk_glew.h>

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "common/display.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/shown.h"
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

using Point = std::array<double, 3>;

// Points whose hull holds what a visible prop draws, in world coordinates: the corners of its box,
// or none. A vtkAxesActor reports a box symmetric about its own origin that leaves out where it
// stands (its matrix), which would frame the world origin with every frame drawn; its axes run from
// its origin along its own x, y and z, so its points are that origin and the three tips, placed.
void addShownPoints(vtkProp* prop, std::vector<Point>& points) {
  if (!prop->GetVisibility()) return;
  if (auto* axes = vtkAxesActor::SafeDownCast(prop)) {
    double length[3];
    axes->GetTotalLength(length);
    vtkMatrix4x4* matrix = axes->GetMatrix();
    for (int end = 0; end < 4; ++end) {
      const double local[4] = {end == 1 ? length[0] : 0.0, end == 2 ? length[1] : 0.0, end == 3 ? length[2] : 0.0, 1.0};
      double world[4];
      matrix->MultiplyPoint(local, world);
      points.push_back({world[0], world[1], world[2]});
    }
    return;
  }
  const double* box = prop->GetBounds();  // none for props without a place in the world
  if (!box) return;
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(box[i])) return;
  if (box[0] > box[1] || box[2] > box[3] || box[4] > box[5]) return;  // draws nothing
  for (int corner = 0; corner < 8; ++corner)
    points.push_back({box[corner & 1], box[2 + ((corner >> 1) & 1)], box[4 + ((corner >> 2) & 1)]});
}

std::vector<Point> shownPoints(vtkRenderer* renderer) {
  std::vector<Point> points;
  vtkPropCollection* props = renderer->GetViewProps();
  vtkCollectionSimpleIterator at;
  props->InitTraversal(at);
  while (vtkProp* prop = props->GetNextProp(at)) addShownPoints(prop, points);
  return points;
}

double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
bool normalize(Point& v) {
  const double n = std::sqrt(dot(v, v));
  if (!(n > 1e-12) || !std::isfinite(n)) return false;
  for (double& x : v) x /= n;
  return true;
}

// The share of the picture's width or height that what is shown spans after a fit.
constexpr double kFill = 0.9;

// A new camera's view: from the direction of (1, -1.6, 0.9), towards the origin, z up.
void aimDefault(vtkCamera& camera) {
  camera.SetFocalPoint(0, 0, 0);
  camera.SetPosition(1.0, -1.6, 0.9);
  camera.SetViewUp(0, 0, 1);
}

// Aims camera at the points for a picture of the given aspect (width / height): its direction of
// view and its up stay; it moves across until the points are in the middle, and along its
// direction until they span kFill of the picture's width or height, whichever they reach first.
// False, and the camera unchanged, when there are no points.
bool fitCamera(vtkCamera& camera, const std::vector<Point>& points, double aspect) {
  if (points.empty() || !(aspect > 0) || !std::isfinite(aspect)) return false;
  Point position, focus, up;
  camera.GetPosition(position.data());
  camera.GetFocalPoint(focus.data());
  camera.GetViewUp(up.data());
  Point d = {focus[0] - position[0], focus[1] - position[1], focus[2] - position[2]};
  if (!normalize(d)) {
    aimDefault(camera);
    return fitCamera(camera, points, aspect);
  }
  const double along = dot(up, d);
  Point u = {up[0] - along * d[0], up[1] - along * d[1], up[2] - along * d[2]};
  if (!normalize(u)) {  // looking along its up: any up across the view will do
    u = std::abs(d[2]) < 0.9 ? Point{0, 0, 1} : Point{0, 1, 0};
    const double across = dot(u, d);
    for (int i = 0; i < 3; ++i) u[i] -= across * d[i];
    normalize(u);
  }
  const Point r = cross(d, u);
  Point centre = {0, 0, 0};
  for (const Point& p : points)
    for (int i = 0; i < 3; ++i) centre[i] += p[i] / static_cast<double>(points.size());
  // The points in the camera's axes, about their centre: x right, y up, z away from the camera.
  std::vector<Point> local;
  local.reserve(points.size());
  double span = 0;
  for (const Point& p : points) {
    const Point q = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
    local.push_back({dot(q, r), dot(q, u), dot(q, d)});
    span = std::max(span, std::sqrt(dot(q, q)));
  }
  double nearest = 1e300;
  for (const Point& c : local) nearest = std::min(nearest, c[2]);
  const double room = std::max(0.05 * span, 1e-3);  // in front of the camera also when flat or a point

  double distance, a, b;
  if (camera.GetParallelProjection()) {
    double low_x = 1e300, high_x = -1e300, low_y = 1e300, high_y = -1e300;
    for (const Point& c : local) {
      low_x = std::min(low_x, c[0]);
      high_x = std::max(high_x, c[0]);
      low_y = std::min(low_y, c[1]);
      high_y = std::max(high_y, c[1]);
    }
    const double scale = std::max((high_y - low_y) / 2, (high_x - low_x) / (2 * aspect)) / kFill;
    camera.SetParallelScale(scale > 0 ? scale : 1.0);
    distance = -nearest + std::max(span, 1e-3);
    a = (low_x + high_x) / 2;
    b = (low_y + high_y) / 2;
  } else {
    const double half_angle = camera.GetViewAngle() * std::acos(-1.0) / 360.0;
    double tx = std::tan(half_angle), ty = tx;
    if (camera.GetUseHorizontalViewAngle()) ty = tx / aspect;
    else tx = ty * aspect;
    tx *= kFill;
    ty *= kFill;
    // The camera stands at distance D before the picture's middle, moved across by (a, b); a point
    // c is in the picture when |c.x - a| <= tx (c.z + D), and likewise for y. Some a suits every
    // point when x_i - x_j <= tx (z_i + z_j + 2 D) for every pair i, j, so D is half the largest
    // max_i (x_i / tx - z_i) + max_j (-x_j / tx - z_j) (and the same for y), and a the middle of
    // the range of a that is left.
    double plus_x = -1e300, minus_x = -1e300, plus_y = -1e300, minus_y = -1e300;
    for (const Point& c : local) {
      plus_x = std::max(plus_x, c[0] / tx - c[2]);
      minus_x = std::max(minus_x, -c[0] / tx - c[2]);
      plus_y = std::max(plus_y, c[1] / ty - c[2]);
      minus_y = std::max(minus_y, -c[1] / ty - c[2]);
    }
    distance = std::max({(plus_x + minus_x) / 2, (plus_y + minus_y) / 2, -nearest + room});
    double low_x = -1e300, high_x = 1e300, low_y = -1e300, high_y = 1e300;
    for (const Point& c : local) {
      low_x = std::max(low_x, c[0] - tx * (c[2] + distance));
      high_x = std::min(high_x, c[0] + tx * (c[2] + distance));
      low_y = std::max(low_y, c[1] - ty * (c[2] + distance));
      high_y = std::min(high_y, c[1] + ty * (c[2] + distance));
    }
    a = (low_x + high_x) / 2;
    b = (low_y + high_y) / 2;
  }
  Point middle;
  for (int i = 0; i < 3; ++i) middle[i] = centre[i] + a * r[i] + b * u[i];
  camera.SetFocalPoint(middle.data());
  camera.SetPosition(middle[0] - distance * d[0], middle[1] - distance * d[1], middle[2] - distance * d[2]);
  camera.SetViewUp(u.data());
  double closest = 1e300, farthest = 0;
  for (const Point& c : local) {
    closest = std::min(closest, c[2] + distance);
    farthest = std::max(farthest, c[2] + distance);
  }
  camera.SetClippingRange(std::max(closest * 0.9, farthest * 1e-3), farthest * 1.1);
  return true;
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

bool fitCamera(vtkCamera& camera, py::handle items, int width, int height) {
  if (width < 1 || height < 1) bind::raiseValueError("Image size must be positive");
  vtkNew<vtkRenderer> renderer;
  addProps(renderer, items);
  return fitCamera(camera, shownPoints(renderer), static_cast<double>(width) / height);
}

void renderToPng(py::handle items, const std::string& filename, int width, int height, vtkCamera* view) {
  if (width < 1 || height < 1) bind::raiseValueError("Image size must be positive");
  vtkNew<vtkRenderer> renderer;
  // The frustum culler believes GetBounds, by which a frame's vtkAxesActor stands at the world
  // origin: away from it, every frame would be left out. A picture has few props to cull.
  renderer->GetCullers()->RemoveAllItems();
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
  const std::vector<Point> shown = shownPoints(renderer);
  if (view) {
    // The caller's view as it stands, on a copy: the caller's camera is not changed.
    camera->DeepCopy(view);
  } else {
    aimDefault(*camera);
    fitCamera(*camera, shown, static_cast<double>(width) / height);
  }
  if (!shown.empty()) {
    double box[6] = {1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
    for (const Point& p : shown)
      for (int i = 0; i < 3; ++i) {
        box[2 * i] = std::min(box[2 * i], p[i]);
        box[2 * i + 1] = std::max(box[2 * i + 1], p[i]);
      }
    renderer->ResetCameraClippingRange(box);
  }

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
  m.def(
      "renderToPng",
      [](shown::Sequence<py::object> items, const bind::PathText& filename, int width, int height,
         bind::OrNone<vtkCamera> camera) { renderToPng(items, filename, width, height, camera); },
      py::arg("items"), py::arg("filename"), py::arg("width") = 800, py::arg("height") = 600,
      py::arg("camera") = py::none(),
      "Render visual elements, visual groups or VTK props off screen and write the picture to filename (PNG). "
      "Without a camera the picture looks from the direction of (1, -1.6, 0.9) at what is shown, close enough that "
      "it fills the picture (fitCamera); with one, through a copy of that vtkCamera as it stands. "
      "RuntimeError when no X display is usable.");
  m.def(
      "fitCamera",
      [](vtkCamera& camera, shown::Sequence<py::object> items, int width, int height) {
        return fitCamera(camera, items, width, height);
      },
      py::arg("camera"), py::arg("items"), py::arg("width") = 800, py::arg("height") = 600,
      "Aim camera (a vtkCamera) at what the visible props of items (visual elements, visual groups or VTK props) "
      "draw, for a picture of width x height pixels: its direction of view and its up stay, and it moves so that "
      "what is shown is in the middle and spans nine tenths of the picture's width or height, whichever it "
      "reaches first (a frame by its three axes where it stands). True when it was aimed; False, the camera "
      "unchanged, when nothing is shown.");
}

}  // namespace halvorn::visual
