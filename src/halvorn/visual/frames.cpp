/*
 * Builds three helper elements and their Python classes: the axes of a frame, a sphere to drag and
 * a wireframe box. Axes and box start without a prop and just record numbers; whoever first needs
 * the prop has them turned into VTK objects, and later setters write to those directly. The sphere
 * has its prop from construction and keeps its pose there, so setTransform and pose are the two
 * ends of one store.
 */
#include "visual/frames.h"

#include <pybind11/stl.h>

#include <vtkActor.h>
#include <vtkAxesActor.h>
#include <vtkProperty.h>
#include <vtkSphereSource.h>

#include <cmath>

#include "common/shown.h"
#include "visual/visual.h"

namespace halvorn::visual {

// Each minimum is L and each maximum -L, so the first real box replaces both: x over [0, 1] passes
// `0 < L` and `1 > -L`.
Bounds invertedBounds() {
  const double l = largeFloat();
  return {l, -l, l, -l, l, -l};
}

// Neither pickable nor a surface kind, so the prop comes from makeProp instead of being a plain
// vtkActor.
VisualCoordinate::VisualCoordinate() { initDeferred(false, false); }

// Runs when the axes are first needed and reads scale_ and thick_ as they stand then.
vtkSmartPointer<vtkProp3D> VisualCoordinate::makeProp() const {
  auto axes = vtkSmartPointer<vtkAxesActor>::New();
  axes->SetTotalLength(scale_, scale_, scale_);
  axes->AxisLabelsOff();
  if (thick_) axes->SetShaftTypeToCylinder();
  return axes;
}

void VisualCoordinate::setLook(double scale, bool thick) {
  scale_ = scale;
  thick_ = thick;
  // Asked before actor(), which would build the axes just to style them; makeProp picks up the
  // stored values later.
  if (!hasProp()) return;
  auto* axes = static_cast<vtkAxesActor*>(actor());
  axes->SetTotalLength(scale, scale, scale);
  axes->AxisLabelsOff();
  if (thick) axes->SetShaftTypeToCylinder();
}

Bounds VisualCoordinate::bounds() const { return invertedBounds(); }

VisualTrackball::VisualTrackball() : VisualElement(vtkSmartPointer<vtkActor>::New(), true) {
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(0.03);
  sphere->SetThetaResolution(35);
  sphere->SetPhiResolution(35);
  // Scale 0 leaves out the scaling step and false the smoothing and normals.
  setShapeSource(sphere, 0, false);
}

void VisualTrackball::setRadius(double radius) { static_cast<vtkSphereSource*>(source())->SetRadius(radius); }

// Writes the prop's own position and orientation, not the user transform the base class places
// with, because pose() reads these back. A rotation vector (0, 0, pi/2) becomes 90 degrees about
// z.
void VisualTrackball::setTransform(const core::RigidTransform& t) {
  const DegreesAxis rotation = toDegreesAxis(t.rotation_vector);
  vtkProp3D* prop = actor();
  prop->SetPosition(t.position.x(), t.position.y(), t.position.z());
  prop->SetOrientation(0, 0, 0);  // RotateWXYZ turns from the current orientation
  prop->RotateWXYZ(rotation.degrees, rotation.axis.x(), rotation.axis.y(), rotation.axis.z());
}

pose::Pose VisualTrackball::pose() const {
  vtkProp3D* prop = actor();
  if (read_time_ == 0 || prop->GetMTime() != read_time_) {
    const double* position = prop->GetPosition();
    read_pose_.position = core::Vector3(position[0], position[1], position[2]);
    const double* wxyz = prop->GetOrientationWXYZ();
    // VTK gives degrees and an axis, while a rotation vector is the axis times radians: 90 about
    // (0, 0, 1) reads back as (0, 0, 1.571).
    read_pose_.rotation_vector = wxyz[0] * (M_PI / 180.0) * core::Vector3(wxyz[1], wxyz[2], wxyz[3]);
    read_time_ = prop->GetMTime();
  }
  return pose::Pose::fromTransform(read_pose_);
}

VisualBoundingBox::VisualBoundingBox() {
  initDeferred(false, true);
  Primitive cube;
  cube.has_values = false;  // the cube source's default extent until setBounds
  setShapePrimitive(cube);
  Look look;
  look.representation = VTK_WIREFRAME;
  look.color = std::array<double, 3>{1, 0, 0};
  look.line_width = 2;
  setLook(look);
}

// The first call makes source() turn the pending numbers into a cube source; cube_ then holds that
// object for all later calls.
vtkCubeSource* VisualBoundingBox::cube() const {
  // The box's own cube, even after a script gave the actor another source.
  if (!cube_) cube_ = vtkCubeSource::SafeDownCast(source());
  if (!cube_) cube_ = vtkSmartPointer<vtkCubeSource>::New();
  return cube_;
}

void VisualBoundingBox::setBounds(const Bounds& b) {
  // While the cube is still numbers the bounds are just stored, since cube() would force the
  // source into being.
  if (Primitive* cube = cube_ ? nullptr : pendingPrimitive()) cube->bounds = b;
  else this->cube()->SetBounds(b[0], b[1], b[2], b[3], b[4], b[5]);
}

// VisualCoordinate binds `_getBounds` besides overriding bounds() because unionBounds asks for it
// by its Python name.
void bindFrames(py::module_& m) {
  bind::ModelClass<VisualCoordinate, VisualElement>(m, "VisualCoordinate",
                                                    "The three axes of a frame (a vtkAxesActor); never widens bounds.")
      .init([](py::object self, double scale, bool thick) { self.cast<VisualCoordinate&>().setLook(scale, thick); },
            py::arg("scale") = 0.05, py::arg("thick") = true,
            "Axes scale metres long each, with cylinder shafts when thick, without captions.")
      .def(
          "_getBounds", [](const VisualCoordinate&) { return invertedBounds(); },
          "The inverted box [L, -L, L, -L, L, -L] (L = LARGE_FLOAT), wherever the frame stands.");

  bind::ModelClass<VisualTrackball, VisualElement> trackball(
      m, "VisualTrackball",
      "A pickable red sphere that the teleoperator moves; its pose is the actor's own position and orientation.");
  trackball.cls().attr("DEFAULT_RGB") = py::list(py::make_tuple(0.8, 0.1, 0.1));
  trackball.cls().attr("DEFAULT_METALLIC") = 0.4;
  trackball.cls().attr("DEFAULT_ROUGHNESS") = 0.5;
  trackball.init(
      [](py::object self, double radius) {
        auto& ball = self.cast<VisualTrackball&>();
        ball.setRadius(radius);
        // Read through the instance, so a subclass's own constants give its look.
        py::object material =
            materialModule().attr("Material")(py::arg("base_rgb") = self.attr("DEFAULT_RGB"),
                                              py::arg("metallic_coefficient") = self.attr("DEFAULT_METALLIC"),
                                              py::arg("roughness_coefficient") = self.attr("DEFAULT_ROUGHNESS"));
        ball.setMaterial(material.attr("_getConfig")());
      },
      py::arg("radius") = 0.03,
      "A sphere of radius metres (35 x 35 facets), drawn with DEFAULT_RGB, DEFAULT_METALLIC and DEFAULT_ROUGHNESS.");
  trackball
      .def(
          "setPose", [](VisualTrackball& ball, const pose::Pose& pose) { ball.setPose(pose); }, py::arg("pose"),
          "Move the actor itself to pose (position and orientation; any earlier rotation is cleared).")
      .def("getPose", &VisualTrackball::pose, "A new Pose read from the actor's position and orientation.");

  bind::ModelClass<VisualBoundingBox, VisualElement>(m, "VisualBoundingBox", "A red wireframe box (lines of width 2).")
      .init([](py::object) {}, "A box of the cube source's default extent until setBounds.")
      .defPropertyReadonly("_cube", &VisualBoundingBox::cube, "The vtkCubeSource whose bounds are the box.")
      .def(
          "setBounds",
          [](VisualBoundingBox& box, shown::Sequence<shown::Float> bounds) {
            // The first six entries, all read before the cube changes.
            Bounds b;
            // A missing or non-numeric entry throws here, so the box keeps its old span; entries
            // past the sixth are ignored.
            for (int i = 0; i < 6; ++i) b[i] = bounds[py::int_(i)].cast<double>();
            box.setBounds(b);
          },
          py::arg("bounds"), "Span the box over [xmin, xmax, ymin, ymax, zmin, zmax] (world frame).");
}

}  // namespace halvorn::visual
