// The base of everything the library draws: one VTK prop, placed at a pose, coloured, shown or
// hidden and bounded, plus the poly-data pipeline that feeds it.
//
// Elements follow the library's binding pattern (docs/bindings.md): Python objects first, their
// messages in the instance __dict__, the VTK objects (which never refer back to an element) in
// C++ members. `setPose` and `_getBounds` are the operations subclasses replace: the C++ classes
// through the virtuals below, Python subclasses through their methods, which the library's own
// callers reach through the Python object.
#pragma once

#include <pybind11/pybind11.h>

#include <vtkAlgorithm.h>
#include <vtkProp3D.h>
#include <vtkSmartPointer.h>
#include <vtkMatrix4x4.h>
#include <vtkTransform.h>

#include <array>
#include <optional>

#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "common/vtk_caster.h"
#include "core/pose.h"
#include "pose/pose.h"

class vtkActor;
class vtkProperty;

namespace halvorn::visual {

namespace py = pybind11;

// xmin, xmax, ymin, ymax, zmin, zmax (VTK's order), world frame.
using Bounds = std::array<double, 6>;

// The settings of a surface actor's vtkProperty that elements write, each kept until the prop
// exists. The settings are independent of one another, so applying the last value of each gives
// the property the calls would have given it one by one.
struct Look {
  std::optional<int> interpolation;  // VTK_FLAT, VTK_PBR
  std::optional<int> representation;
  std::optional<std::array<double, 3>> color, coat_color;
  std::optional<double> opacity, metallic, roughness, coat_strength, coat_roughness, base_ior, coat_ior, line_width;

  // Later settings win.
  void merge(const Look& later);
  void applyTo(vtkProperty* property) const;
};

// A VTK primitive source kept as its numbers until the source itself is needed.
struct Primitive {
  enum class Kind { kCube, kSphere, kCylinder, kCapsule };
  Kind kind = Kind::kCube;
  // cube: x, y, z lengths; sphere: radius, theta and phi resolution (0 keeps VTK's own);
  // cylinder: resolution, radius, height; capsule: radius, cylinder length.
  std::array<double, 3> values{};
  bool has_values = true;          // a cube without lengths keeps VTK's defaults
  std::optional<Bounds> bounds;    // a cube spanning these bounds (SetBounds)

  vtkSmartPointer<vtkAlgorithm> make() const;
};

class VisualElement {
 public:
  // Without a prop until init(); the library's own kinds bring theirs.
  VisualElement() = default;
  VisualElement(vtkSmartPointer<vtkProp3D> actor, bool pickable) { init(std::move(actor), pickable); }
  virtual ~VisualElement() = default;
  VisualElement(const VisualElement&) = delete;
  VisualElement& operator=(const VisualElement&) = delete;

  // The prop, and whether it can be picked (fixed from then on).
  void init(vtkSmartPointer<vtkProp3D> actor, bool pickable);

  void show(bool show);
  int visible() const;

  void setPose(const pose::Pose& pose) { setTransform(pose.transform()); }
  // What setPose does, from the core's form of a pose (callers that compose poses in C++).
  virtual void setTransform(const core::RigidTransform& pose);
  // The same from a matrix, for callers that compose frames as matrices (the walk over a link
  // tree): no conversion to a rotation vector and back on the way to the prop.
  virtual void setFrame(const core::Transform& frame);
  virtual Bounds bounds() const;

  // Made first when a kind defers it (initDeferred), with everything recorded until then.
  vtkProp3D* actor() const;
  // The shape source (made from its numbers first when it was kept as a primitive), or nullptr.
  vtkAlgorithm* source() const;
  // The prop a renderer should draw: nullptr for a hidden element whose deferred prop was never
  // needed, since it would draw nothing.
  vtkProp3D* drawnProp() const;

  // The prop as a vtkActor; TypeError for props that have no single surface property (a frame's
  // vtkAxesActor).
  vtkActor* surfaceActor() const;

  // Physically based look from a material_pb2.Material (all fields read before any is applied).
  void setMaterial(py::handle material);
  // Flat look: the first three entries of color_rgb, then opacity.
  void setBasicProperties(py::handle color_rgb, double opacity);
  void setFlatColor(const std::array<double, 3>& rgb, double opacity);
  // The look's settings on the actor's property, or kept for it while there is no prop.
  void setLook(const Look& look);
  // Replaces the prop's user transform: drawn at R x + t.
  void placeAt(const core::RigidTransform& pose);
  void placeFrameAt(const core::Transform& frame);
  // source -> [uniform scale when scale > 0] -> [smoothing and normals] -> new mapper.
  void setShapeSource(vtkAlgorithm* source, double scale, bool smooth);
  // The same pipeline, built when the prop is made: from a primitive's numbers, or from a source
  // that exists already (a mesh reader that has read its file).
  void setShapePrimitive(const Primitive& primitive);
  void setShapeSourceDeferred(vtkAlgorithm* source, double scale, bool smooth);

  // True while the kind's prop has not been made yet.
  bool pending() const { return deferred_ && !actor_; }
  // The primitive still kept as numbers, or nullptr once its source exists.
  Primitive* pendingPrimitive() { return source_ ? nullptr : primitive_ ? &*primitive_ : nullptr; }

 protected:
  // For kinds whose props are seldom drawn (frames, surfaces, obstacles, boxes): no prop until
  // something needs it (a renderer, _getActor, bounds). Until then show, visible, placing, the
  // look and the shape only record what the prop gets when it is made. A surface kind's prop is a
  // vtkActor; other kinds make theirs in makeProp().
  void initDeferred(bool pickable, bool surface);
  virtual vtkSmartPointer<vtkProp3D> makeProp() const;
  bool hasProp() const { return actor_ != nullptr; }

 private:
  void makeDeferredProp() const;
  void buildPipeline(vtkActor* actor, vtkAlgorithm* source, double scale, bool smooth) const;
  // Puts the prop at frame through the one transform it keeps; nothing when it stands there already.
  void placeProp(vtkProp3D* prop, const core::Transform& frame) const;

  // Made on demand for a deferred kind; the element is the same before and after.
  mutable vtkSmartPointer<vtkProp3D> actor_;
  mutable vtkSmartPointer<vtkAlgorithm> source_;
  mutable std::optional<Primitive> primitive_;
  std::optional<Look> look_;
  double pipeline_scale_ = 0;
  bool deferred_ = false;
  bool surface_ = false;
  bool pickable_ = false;
  bool shown_ = true;
  bool pipeline_pending_ = false;
  bool pipeline_smooth_ = false;
  std::optional<core::Transform> placed_;
  // The prop's user transform, kept from one placing to the next: a vtkTransform fed from one
  // matrix, which each placing writes in place; the frame it was last written for, and the
  // transform's modification time then. While the prop still holds it and nothing has written it
  // since, placing at that same pose again is skipped; once something else has, the next placing
  // starts a new one, as if none had been kept.
  mutable vtkSmartPointer<vtkTransform> placement_;
  mutable vtkSmartPointer<vtkMatrix4x4> placement_matrix_;
  mutable core::Transform placement_frame_;
  mutable vtkMTimeType placement_time_ = 0;
};

// Surfaces and obstacles: drawn at `pose @ offset`. The offset is the caller's Pose object, held
// so that placing reads its numbers without a Python call.
class OffsetElement : public VisualElement {
 public:
  OffsetElement();
  void setTransform(const core::RigidTransform& pose) override;
  void setFrame(const core::Transform& frame) override;
  const py::object& offset() const { return offset_.object(); }
  void setOffset(py::object offset) { offset_.reset(std::move(offset)); }

 private:
  // The offset as a matrix, kept while the offset holds the same numbers.
  const core::Transform& offsetFrame() const;

  bind::HeldValue<pose::Pose> offset_;
  mutable bool offset_made_ = false;
  mutable core::RigidTransform offset_numbers_;
  mutable core::Transform offset_frame_;
};

// What surfaces and obstacles share: a constructor leaving an empty `message` (a shape_pb2 class
// name) in _config and the identity as offset, _getConfig, and the _offset property.
template <class Message, class T>
void defineOffsetElement(bind::ModelClass<T, VisualElement>& cls, const char* message, const char* init_doc,
                         const char* offset_doc) {
  const std::string message_name = message;
  cls.init(
         [message_name](py::object self) {
           self.attr("_config") = bind::messageClass("shape_pb2", message_name.c_str())();
           self.cast<T&>().setOffset(py::cast(pose::Pose()));
         },
         init_doc)
      .template getter<Message>(
          "_getConfig", "_config",
          (std::string("The shape_pb2.") + message + " last given to _setConfig (the object itself).").c_str())
      .defProperty(
          "_offset", [](const T& element) -> shown::Pose { return element.offset(); },
          [](T& element, bind::HeldValue<pose::Pose> offset) { element.setOffset(offset.object()); }, offset_doc);
}

// element.setPose(pose=...) for any visual element: the C++ placing without a Python call when
// the element is exactly one of this module's classes, else through the object (an override).
void placeElement(py::handle element, const core::RigidTransform& pose);
void placeElement(py::handle element, const core::Transform& frame);
// Records a class of this module as one whose setPose placeElement may call directly.
void registerElementClass(py::handle cls);

// Six numbers from whatever a _getBounds returned; AssertionError for another length.
Bounds readBounds(py::handle values);

// The pose's rotation for VTK: angle in degrees and unit axis ((0, 0, 1) for tiny angles).
struct DegreesAxis {
  double degrees;
  core::Vector3 axis;
};
DegreesAxis toDegreesAxis(const core::Vector3& rotation_vector);

void bindElement(py::module_& m);

}  // namespace halvorn::visual
