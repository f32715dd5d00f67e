/*
 * Draws one VTK prop and can put off creating it until something needs it. While an element is
 * pending, visibility, placement, look and shape are only recorded in its fields; the first call
 * of actor() builds the prop through makeDeferredProp() and applies them, and from then on the
 * same setters act on the prop directly. Placement ends in placeProp(), which reuses its transform
 * when nobody else holds it. OffsetElement multiplies a fixed offset into each frame it is given,
 * and placeElement() chooses between the C++ setters and a Python setPose.
 */
#include "visual/element.h"

#include <pybind11/stl.h>

#include <vtkActor.h>
#include <vtkAlgorithmOutput.h>
#include <vtkCapsuleSource.h>
#include <vtkCubeSource.h>
#include <vtkCylinderSource.h>
#include <vtkSphereSource.h>
#include <vtkDataObject.h>
#include <vtkInformation.h>
#include <vtkMatrixToLinearTransform.h>
#include <vtkNew.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyDataNormals.h>
#include <vtkProperty.h>
#include <vtkSmoothPolyDataFilter.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/errors.h"
#include "common/numpy.h"
#include "common/shown.h"

namespace halvorn::visual {
namespace {

// Raises when the field is missing or is not a number, which lets setMaterial() fail before it has
// changed anything.
double readNumber(py::handle message, const char* field) { return message.attr(field).cast<double>(); }

std::array<double, 3> readColor(py::handle color) {
  return {readNumber(color, "red"), readNumber(color, "green"), readNumber(color, "blue")};
}

// VTK's uninitialised box: what an actor without geometry reports.
constexpr Bounds kNoGeometry = {1, -1, 1, -1, 1, -1};

}  // namespace

// VTK's rotation calls take degrees, the core functions radians: an angle of pi/2 becomes 90, and
// the axis passes through unchanged.
DegreesAxis toDegreesAxis(const core::Vector3& rotation_vector) {
  const core::AngleAxis aa = core::anglesToAngleAndAxis(rotation_vector, pose::smallAngleTol());
  return {aa.angle * (180.0 / M_PI), aa.axis};
}

Bounds readBounds(py::handle values) {
  const Eigen::VectorXd v = bind::readVector(values, 6);
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

// The null check comes first, so a refused call leaves the element as it was. Pickability is set
// both ways because a VTK prop is pickable by default.
void VisualElement::init(vtkSmartPointer<vtkProp3D> actor, bool pickable) {
  if (!actor) bind::raiseTypeError("A visual element needs a VTK prop (vtkProp3D), not None");
  actor_ = std::move(actor);
  if (pickable) actor_->PickableOn();
  else actor_->PickableOff();
}

// Creates no VTK object. The surface flag promises that the prop will be a vtkActor, which is what
// allows looks and shapes to be recorded before it exists.
void VisualElement::initDeferred(bool pickable, bool surface) {
  deferred_ = true;
  surface_ = surface;
  pickable_ = pickable;
}

// Without a surface there is no prop to make here; the null makes makeDeferredProp() return early,
// and actor() then raises.
vtkSmartPointer<vtkProp3D> VisualElement::makeProp() const {
  if (!surface_) return nullptr;
  return vtkSmartPointer<vtkActor>::New();
}

// Fields set in the later look win and unset ones keep their value, so merging two looks and
// applying the result equals applying them in turn. Red followed by a look holding just opacity
// 0.5 gives red at 0.5.
void Look::merge(const Look& later) {
  auto take = [](auto& mine, const auto& theirs) {
    if (theirs) mine = theirs;
  };
  take(interpolation, later.interpolation);
  take(representation, later.representation);
  take(color, later.color);
  take(coat_color, later.coat_color);
  take(opacity, later.opacity);
  take(metallic, later.metallic);
  take(roughness, later.roughness);
  take(coat_strength, later.coat_strength);
  take(coat_roughness, later.coat_roughness);
  take(base_ior, later.base_ior);
  take(coat_ior, later.coat_ior);
  take(line_width, later.line_width);
}

// An unset field leaves the property's present value alone. A field added to Look needs a line
// here and one in merge(), or it is lost while the element is pending.
void Look::applyTo(vtkProperty* property) const {
  if (interpolation) property->SetInterpolation(*interpolation);
  if (representation) property->SetRepresentation(*representation);
  if (color) property->SetColor((*color)[0], (*color)[1], (*color)[2]);
  if (metallic) property->SetMetallic(*metallic);
  if (roughness) property->SetRoughness(*roughness);
  if (coat_strength) property->SetCoatStrength(*coat_strength);
  if (coat_roughness) property->SetCoatRoughness(*coat_roughness);
  if (coat_color) property->SetCoatColor((*coat_color)[0], (*coat_color)[1], (*coat_color)[2]);
  if (base_ior) property->SetBaseIOR(*base_ior);
  if (coat_ior) property->SetCoatIOR(*coat_ior);
  if (opacity) property->SetOpacity(*opacity);
  if (line_width) property->SetLineWidth(*line_width);
}

// The meaning of values depends on the kind: a cube has its three lengths, a sphere radius, theta
// and phi resolution, a cylinder resolution, radius and height, a capsule radius and cylinder
// length. Note that the cylinder's resolution comes first. Each call makes a new source.
vtkSmartPointer<vtkAlgorithm> Primitive::make() const {
  switch (kind) {
    case Kind::kCube: {
      auto cube = vtkSmartPointer<vtkCubeSource>::New();
      if (has_values) {
        cube->SetXLength(values[0]);
        cube->SetYLength(values[1]);
        cube->SetZLength(values[2]);
      }
      // Set after the lengths because bounds replace both lengths and centre: 0 to 2 along x gives
      // length 2, centred at x = 1.
      if (bounds) cube->SetBounds((*bounds)[0], (*bounds)[1], (*bounds)[2], (*bounds)[3], (*bounds)[4], (*bounds)[5]);
      return cube;
    }
    case Kind::kSphere: {
      auto sphere = vtkSmartPointer<vtkSphereSource>::New();
      sphere->SetRadius(values[0]);
      // Zero or less keeps VTK's default resolution; a fraction is cut off, so 16.9 becomes 16.
      if (values[1] > 0) sphere->SetThetaResolution(static_cast<int>(values[1]));
      if (values[2] > 0) sphere->SetPhiResolution(static_cast<int>(values[2]));
      return sphere;
    }
    case Kind::kCylinder: {
      auto cylinder = vtkSmartPointer<vtkCylinderSource>::New();
      cylinder->SetResolution(static_cast<int>(values[0]));
      cylinder->SetRadius(values[1]);
      cylinder->SetHeight(values[2]);
      return cylinder;
    }
    case Kind::kCapsule: {
      auto capsule = vtkSmartPointer<vtkCapsuleSource>::New();
      capsule->SetRadius(values[0]);
      // The length leaves out the round caps: radius 1 and length 2 make a capsule 4 long in
      // total.
      capsule->SetCylinderLength(values[1]);
      return capsule;
    }
  }
  return nullptr;
}

namespace {

// The same numbers, bit for bit (a NaN never is).
bool sameNumbers(const core::RigidTransform& a, const core::RigidTransform& b) {
  // Both tests are needed. The byte comparison tells -0.0 from 0.0, which == does not, and ==
  // rejects a NaN whose bytes are equal. A pose holding a NaN is therefore never taken as
  // unchanged.
  return std::memcmp(a.position.data(), b.position.data(), 3 * sizeof(double)) == 0 &&
         std::memcmp(a.rotation_vector.data(), b.rotation_vector.data(), 3 * sizeof(double)) == 0 &&
         a.position == b.position && a.rotation_vector == b.rotation_vector;
}
bool sameNumbers(const core::Transform& a, const core::Transform& b) {
  return std::memcmp(a.data(), b.data(), 16 * sizeof(double)) == 0 && a.matrix() == b.matrix();
}

}  // namespace

// A point x is drawn at R x + t.
void VisualElement::placeProp(vtkProp3D* prop, const core::Transform& frame) const {
  // False once a script has given the prop another user transform or modified this one, since
  // either changes the pointer or the modification time. A new transform is then made, even for an
  // equal frame.
  const bool untouched =
      placement_ && prop->GetUserTransform() == placement_.GetPointer() && placement_->GetMTime() == placement_time_;
  if (untouched && sameNumbers(frame, placement_frame_)) return;
  // New numbers go into the kept transform only while nothing but this element and the prop holds
  // it, its matrix or its input: a transform or matrix a script kept shows the pose it was read at.
  const bool kept_here_only = untouched && placement_->GetReferenceCount() == 2 &&
                              placement_->GetMatrix()->GetReferenceCount() == 2 &&
                              placement_->GetInput()->GetReferenceCount() == 1 &&
                              placement_matrix_->GetReferenceCount() == 2;
  if (!kept_here_only) {
    placement_matrix_ = vtkSmartPointer<vtkMatrix4x4>::New();
    // The input reads placement_matrix_ whenever the transform updates, so later placements need
    // only copy new numbers into that matrix.
    vtkNew<vtkMatrixToLinearTransform> input;
    input->SetInput(placement_matrix_);
    placement_ = vtkSmartPointer<vtkTransform>::New();
    placement_->SetInput(input);
  }
  const auto& m = frame.matrix();
  // VTK takes the elements row by row, with the translation at indices 3, 7 and 11. The last row
  // is written out as 0, 0, 0, 1 rather than taken from the frame.
  const double elements[16] = {m(0, 0), m(0, 1), m(0, 2), m(0, 3), m(1, 0), m(1, 1), m(1, 2), m(1, 3),
                               m(2, 0), m(2, 1), m(2, 2), m(2, 3), 0.0,     0.0,     0.0,     1.0};
  placement_matrix_->DeepCopy(elements);
  if (!kept_here_only) prop->SetUserTransform(placement_);
  placement_frame_ = frame;
  // Read last, because filling the matrix raises the modification time; an earlier reading would
  // make the next call believe that a script had changed the transform.
  placement_time_ = placement_->GetMTime();
}

// Replays the recorded state on a new prop. actor_ is assigned at the very end, so when a step
// raises, no half-built prop is kept and the next call of actor() can start again.
void VisualElement::makeDeferredProp() const {
  vtkSmartPointer<vtkProp3D> prop = makeProp();
  if (!prop) return;
  if (pickable_) prop->PickableOn();
  else prop->PickableOff();
  prop->SetVisibility(shown_);
  if (placed_) placeProp(prop, *placed_);
  if (auto* actor = vtkActor::SafeDownCast(prop)) {
    if (look_) look_->applyTo(actor->GetProperty());
    // source() is called here at the latest, so a recorded primitive becomes a VTK source along
    // with the prop.
    if (pipeline_pending_) buildPipeline(actor, source(), pipeline_scale_, pipeline_smooth_);
  }
  actor_ = prop;
}

// Calling this ends the pending state as soon as a prop can be made, so code that only records or
// reads recorded state must test pending() first.
vtkProp3D* VisualElement::actor() const {
  if (pending()) makeDeferredProp();
  // Only an object whose __init__ failed part-way has none; refuse rather than dereference it.
  if (!actor_) bind::raiseRuntimeError("The visual element has no VTK prop: its __init__ did not complete");
  return actor_;
}

// Turns a recorded primitive into its VTK source on first request and then forgets the primitive,
// so later calls return the same object. Null when no shape was given. This alone does not build
// the prop.
vtkAlgorithm* VisualElement::source() const {
  if (!source_ && primitive_) {
    source_ = primitive_->make();
    primitive_.reset();
  }
  return source_;
}

// A hidden pending element yields null, which spares building a prop that would not be drawn;
// otherwise the prop is built if needed.
vtkProp3D* VisualElement::drawnProp() const { return pending() && !shown_ ? nullptr : actor(); }

void VisualElement::show(bool show) {
  if (pending()) shown_ = show;
  else actor()->SetVisibility(show);
}

// Answers from the recorded flag while pending, so asking does not create the prop.
int VisualElement::visible() const { return pending() ? shown_ : actor()->GetVisibility(); }

void VisualElement::setTransform(const core::RigidTransform& pose) { placeAt(pose); }

void VisualElement::setFrame(const core::Transform& frame) { placeFrameAt(frame); }

// Needs the real prop, so it builds a pending one. The numbers are copied because the array VTK
// returns belongs to the prop.
Bounds VisualElement::bounds() const {
  const double* b = actor()->GetBounds();
  if (!b) return kNoGeometry;
  return {b[0], b[1], b[2], b[3], b[4], b[5]};
}

// Builds a pending prop, then insists on a vtkActor: other props, such as assemblies, have no
// property or mapper of their own. The message can use actor_ because actor() has already raised
// if it were null.
vtkActor* VisualElement::surfaceActor() const {
  auto* actor = vtkActor::SafeDownCast(this->actor());
  if (!actor)
    bind::raiseTypeError(std::string("A ") + actor_->GetClassName() + " has no single surface property or mapper");
  return actor;
}

// While a surface element is pending, successive looks collapse into one. Otherwise the look goes
// straight to the property, and a prop that is not a vtkActor raises TypeError.
void VisualElement::setLook(const Look& look) {
  if (pending() && surface_) {
    if (look_) look_->merge(look);
    else look_ = look;
    return;
  }
  look.applyTo(surfaceActor()->GetProperty());
}

void VisualElement::setMaterial(py::handle material) {
  // Read everything first: a message lacking a field changes nothing.
  Look look;
  // VTK uses the metallic, roughness, coat and refraction values only under this interpolation.
  look.interpolation = VTK_PBR;
  look.color = readColor(material.attr("base_rgb"));
  look.metallic = readNumber(material, "metallic_coefficient");
  look.roughness = readNumber(material, "roughness_coefficient");
  look.coat_strength = readNumber(material, "coat_strength");
  look.coat_roughness = readNumber(material, "coat_roughness");
  look.coat_color = readColor(material.attr("coat_rgb"));
  look.base_ior = readNumber(material, "base_ior");
  look.coat_ior = readNumber(material, "coat_ior");
  // Transparency 0.25 becomes opacity 0.75.
  look.opacity = 1.0 - readNumber(material, "transparency");
  setLook(look);
}

void VisualElement::setBasicProperties(py::handle color_rgb, double opacity) {
  std::array<double, 3> rgb;
  // Reads items 0 to 2 by index, so a sequence that is too short raises before the look changes;
  // further items are ignored.
  for (int i = 0; i < 3; ++i) rgb[i] = py::reinterpret_borrow<py::object>(color_rgb)[py::int_(i)].cast<double>();
  setFlatColor(rgb, opacity);
}

// Switches the interpolation away from the physically based one. Coefficients from an earlier
// setMaterial() stay stored in the look or property but no longer affect the drawing.
void VisualElement::setFlatColor(const std::array<double, 3>& rgb, double opacity) {
  Look look;
  look.interpolation = VTK_FLAT;
  look.color = rgb;
  look.opacity = opacity;
  setLook(look);
}

// Places the prop exactly at the pose. An OffsetElement's offset is not applied on this path; its
// own setTransform() and setFrame() add it.
void VisualElement::placeAt(const core::RigidTransform& pose) {
  placeFrameAt(core::toTransform(pose, pose::smallAngleTol()));
}

// Pending placements overwrite one another, and just the last frame reaches the prop.
void VisualElement::placeFrameAt(const core::Transform& frame) {
  if (pending()) placed_ = frame;
  else placeProp(actor(), frame);
}

namespace {

// Looks at the type that output port 0 declares, without running the algorithm. The name must
// match exactly: a source declaring a wider type such as vtkPointSet is refused, and so is one
// with no output port.
void requirePolyData(vtkAlgorithm* source) {
  if (!source) bind::raiseTypeError("A shape source must be a VTK poly-data algorithm, not None");
  // The mapper draws poly data only; another output would fail at every render.
  const char* output = source->GetNumberOfOutputPorts() > 0
                           ? source->GetOutputPortInformation(0)->Get(vtkDataObject::DATA_TYPE_NAME())
                           : nullptr;
  if (!output || std::string(output) != "vtkPolyData")
    bind::raiseTypeError(std::string("A ") + source->GetClassName() + " does not produce poly data");
}

}  // namespace

// Wires source, optional scaling, optional smoothing with normals, and mapper, in that order. Both
// optional stages work on new output, so the source's own data is not altered.
void VisualElement::buildPipeline(vtkActor* actor, vtkAlgorithm* source, double scale, bool smooth) const {
  // Each stage holds the one before it through its input connection; the actor holds the mapper.
  vtkSmartPointer<vtkAlgorithm> stage = source;
  // Zero, the default in Python, and negative values mean no scaling stage. A factor of 0.001
  // would draw a mesh given in millimetres in metres.
  if (scale > 0) {
    vtkNew<vtkTransform> scaling;
    scaling->Scale(scale, scale, scale);
    auto scaled = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
    scaled->SetInputConnection(stage->GetOutputPort());
    scaled->SetTransform(scaling);
    // Runs the stage now, so its work is done while wiring rather than at the first render.
    scaled->Update();
    stage = scaled;
  }
  if (smooth) {
    auto smoothing = vtkSmartPointer<vtkSmoothPolyDataFilter>::New();
    smoothing->SetInputConnection(stage->GetOutputPort());
    // A single pass with so small a factor hardly moves the points.
    smoothing->SetNumberOfIterations(1);
    smoothing->SetRelaxationFactor(0.001);
    smoothing->FeatureEdgeSmoothingOff();
    smoothing->BoundarySmoothingOff();
    smoothing->Update();
    // Normals come after the smoothing because they must be computed from the points as moved.
    auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
    normals->SetInputConnection(smoothing->GetOutputPort());
    normals->ComputePointNormalsOn();
    normals->ComputeCellNormalsOn();
    normals->Update();
    stage = normals;
  }
  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputConnection(stage->GetOutputPort());
  actor->SetMapper(mapper);
}

// The actor and the source are both checked before anything changes, so a refused source leaves
// the earlier shape in place. Calling surfaceActor() may first build a pending prop with its
// recorded shape; the new mapper then replaces that one.
void VisualElement::setShapeSource(vtkAlgorithm* source, double scale, bool smooth) {
  vtkActor* actor = surfaceActor();  // a source given from outside is wired at once, as it is given
  requirePolyData(source);
  pipeline_pending_ = false;
  primitive_.reset();
  buildPipeline(actor, source, scale, smooth);
  source_ = source;
}

// Records the source for a pending surface element and otherwise wires it at once. The type check
// still happens here, so a wrong source raises at this call and not when the prop is built.
void VisualElement::setShapeSourceDeferred(vtkAlgorithm* source, double scale, bool smooth) {
  if (!(pending() && surface_)) return setShapeSource(source, scale, smooth);
  requirePolyData(source);
  primitive_.reset();
  source_ = source;
  pipeline_pending_ = true;
  pipeline_scale_ = scale;
  pipeline_smooth_ = smooth;
}

// A pending element stores just the numbers, and no VTK source exists until source() is asked for.
// No type check is needed in that case, since the sources made by Primitive produce poly data.
void VisualElement::setShapePrimitive(const Primitive& primitive) {
  if (!(pending() && surface_)) return setShapeSource(primitive.make(), 0, false);
  // Must be cleared: source() makes the primitive only when source_ is empty, so an older source
  // would otherwise be drawn instead.
  source_ = nullptr;
  primitive_ = primitive;
  pipeline_pending_ = true;
  pipeline_scale_ = 0;
  pipeline_smooth_ = false;
}

// Starts as a pending surface element that cannot be picked.
OffsetElement::OffsetElement() { initDeferred(false, true); }

// Reads the offset at each call but converts it again only when its numbers differ, so an offset
// changed in place is noticed. A missing offset counts as a default RigidTransform. The reference
// points to the cached frame, which a later call may overwrite.
const core::Transform& OffsetElement::offsetFrame() const {
  const core::RigidTransform offset = offset_ ? offset_->transform() : core::RigidTransform();
  // The flag covers the first call, when offset_numbers_ might equal the offset although no frame
  // has been computed from it.
  if (!offset_made_ || !sameNumbers(offset, offset_numbers_)) {
    offset_frame_ = core::toTransform(offset, pose::smallAngleTol());
    offset_numbers_ = offset;
    offset_made_ = true;
  }
  return offset_frame_;
}

void OffsetElement::setTransform(const core::RigidTransform& pose) {
  setFrame(core::toTransform(pose, pose::smallAngleTol()));
}

// The offset acts first, in the element's own axes, and the frame second. With an offset of 1
// along z and a frame turned 90 degrees about x, the element's origin lands at y = -1 from the
// frame's origin; the reverse product would put it at z = 1.
void OffsetElement::setFrame(const core::Transform& frame) { placeFrameAt(frame * offsetFrame()); }

namespace {
std::vector<PyObject*>& elementClasses() {
  static auto* classes = new std::vector<PyObject*>();  // the bound classes live as long as the module
  return *classes;
}
}  // namespace

// Registering a class declares that its C++ setTransform() and setFrame() may stand in for its
// Python setPose. The pointer is kept without taking a reference.
void registerElementClass(py::handle cls) { elementClasses().push_back(cls.ptr()); }

// Compares the exact type, not inheritance: a Python subclass may override setPose, so it falls
// through to the method call at the end and its override is honoured.
void placeElement(py::handle element, const core::RigidTransform& pose) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(element.ptr()));
  for (PyObject* cls : elementClasses()) {
    if (cls == type) {
      bind::exactCppPart<VisualElement>(element).setTransform(pose);
      return;
    }
  }
  bind::callMethod(element, "setPose", py::arg("pose") = pose::Pose::fromTransform(pose));
}

// Hands the matrix on as it is for registered classes; the conversion to a pose is paid only by
// elements that are asked through setPose.
void placeElement(py::handle element, const core::Transform& frame) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(element.ptr()));
  for (PyObject* cls : elementClasses()) {
    if (cls == type) {
      bind::exactCppPart<VisualElement>(element).setFrame(frame);
      return;
    }
  }
  bind::callMethod(element, "setPose", py::arg("pose") = pose::Pose::fromTransform(core::fromTransform(frame)));
}

// Reading _actor, _getActor() or _getBounds() from Python builds a pending prop, whereas show()
// and visible() use the recorded flag. _source and _getShapeSource() may create a recorded
// primitive's source but leave the prop pending.
void bindElement(py::module_& m) {
  bind::ModelClass<VisualElement>(
      m, "VisualElement",
      "One drawn VTK prop: shown or hidden, placed at a pose, coloured, bounded. Add _getActor() to a renderer.")
      .init(
          [](py::object self, vtkSmartPointer<vtkProp3D> actor, bool pickable) {
            // The C++ object exists before this runs, so a failing __init__ can leave an element
            // with no prop; actor() checks for that case.
            self.cast<VisualElement&>().init(std::move(actor), pickable);
          },
          py::arg("actor"), py::arg("pickable") = false,
          "Wrap actor (a vtkProp3D); pickable fixes whether the prop can be picked.")
      .def("show", &VisualElement::show, py::arg("show") = true, "Show (true) or hide (false) the prop.")
      .def("visible", &VisualElement::visible, "The prop's visibility: 1 when shown, 0 when hidden.")
      .def("setPose", &VisualElement::setPose, py::arg("pose"), "Place the element at pose (a Pose, world frame).")
      .def("_getActor", &VisualElement::actor, "The VTK prop, for a renderer to draw.")
      .defPropertyReadonly("_actor", &VisualElement::actor, "The VTK prop.")
      .defPropertyReadonly(
          "_source", [](const VisualElement& e) { return bind::OrNone<vtkAlgorithm>{e.source()}; },
          "The last shape source, or None.")
      .def(
          "_getShapeSource", [](const VisualElement& e) { return bind::OrNone<vtkAlgorithm>{e.source()}; },
          "The last shape source given to _setShapeSource, or None.")
      .def(
          "_setMaterial", [](VisualElement& e, shown::material_pb2::Material material) { e.setMaterial(material); },
          py::arg("material"), "Physically based look from a material_pb2.Material; opacity is 1 - transparency.")
      .def(
          "_setBasicProperties",
          [](VisualElement& e, shown::Sequence<shown::Float> color_rgb, double opacity) {
            e.setBasicProperties(color_rgb, opacity);
          },
          py::arg("color_rgb"), py::arg("opacity"), "Flat look: colour (red, green, blue in [0, 1]) and opacity.")
      .def(
          "_getBounds", [](const VisualElement& e) { return e.bounds(); },
          "Six numbers [xmin, xmax, ymin, ymax, zmin, zmax] of the placed prop, world frame.")
      .def(
          "_setPose", [](VisualElement& e, const pose::Pose& pose) { e.placeAt(pose.transform()); }, py::arg("pose"),
          "Replace the prop's user transform by the pose (a point x is drawn at R x + t).")
      .def("_setShapeSource", &VisualElement::setShapeSource, py::arg("source"), py::arg("scale") = 0,
           py::arg("smooth") = false,
           "Feed the actor from source (a poly-data algorithm), scaled uniformly when scale > 0 and "
           "smoothed with normals when smooth.");
}

}  // namespace halvorn::visual
