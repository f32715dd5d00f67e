// The base of everything the library draws: one VTK prop, placed at a pose, coloured, shown or
// hidden and bounded, plus the poly-data pipeline that feeds it.
#pragma once

#include <pybind11/pybind11.h>

#include <vtkAlgorithm.h>
#include <vtkProp3D.h>
#include <vtkSmartPointer.h>

#include <array>

#include "common/vtk_caster.h"
#include "core/pose.h"
#include "pose/pose.h"

class vtkActor;

namespace halvorn::visual {

namespace py = pybind11;

// xmin, xmax, ymin, ymax, zmin, zmax (VTK's order), world frame.
using Bounds = std::array<double, 6>;

class VisualElement {
 public:
  explicit VisualElement(vtkSmartPointer<vtkProp3D> actor, bool pickable = false);
  virtual ~VisualElement() = default;
  VisualElement(const VisualElement&) = delete;
  VisualElement& operator=(const VisualElement&) = delete;

  void show(bool show);
  int visible() const;

  // Subclasses place relative to an offset or move the prop itself; Python subclasses may
  // override both this and bounds() (the trampoline below routes C++ calls to them).
  virtual void setPose(const pose::Pose& pose);
  virtual Bounds bounds() const;

  vtkProp3D* actor() const { return actor_; }
  vtkAlgorithm* source() const { return source_; }

  // The prop as a vtkActor; TypeError for props that have no single surface property (a frame's
  // vtkAxesActor).
  vtkActor* surfaceActor() const;

  // Physically based look from a material_pb2.Material (all fields read before any is applied).
  void setMaterial(py::handle material);
  // Flat look: the first three entries of color_rgb, then opacity.
  void setBasicProperties(py::handle color_rgb, double opacity);
  void setFlatColor(const std::array<double, 3>& rgb, double opacity);
  // Replaces the prop's user transform: drawn at R x + t.
  void placeAt(const core::RigidTransform& pose);
  // source -> [uniform scale when scale > 0] -> [smoothing and normals] -> new mapper.
  void setShapeSource(vtkAlgorithm* source, double scale, bool smooth);

 private:
  vtkSmartPointer<vtkProp3D> actor_;
  vtkSmartPointer<vtkAlgorithm> source_;
};

// The identity-or-offset placement that surfaces and obstacles share: `pose @ offset`.
class OffsetElement : public VisualElement {
 public:
  OffsetElement();
  void setPose(const pose::Pose& pose) override;
  const pose::Pose& offset() const { return offset_; }
  void setOffset(const pose::Pose& offset) { offset_ = offset; }

 private:
  pose::Pose offset_;
};

// Six numbers from whatever a Python _getBounds returned; AssertionError for another length.
Bounds readBounds(py::handle values);

// Routes the overridable calls made from C++ to a Python subclass's methods.
template <class Base>
class PyVisual : public Base {
 public:
  using Base::Base;

  void setPose(const pose::Pose& pose) override {
    py::gil_scoped_acquire gil;
    if (py::function override = py::get_override(static_cast<const Base*>(this), "setPose")) {
      override(pose::Pose(pose));  // a Pose of its own: the override may keep it
      return;
    }
    Base::setPose(pose);
  }

  Bounds bounds() const override {
    py::gil_scoped_acquire gil;
    if (py::function override = py::get_override(static_cast<const Base*>(this), "_getBounds"))
      return readBounds(override());
    return Base::bounds();
  }
};

// The pose's rotation for VTK: angle in degrees and unit axis ((0, 0, 1) for tiny angles).
struct DegreesAxis {
  double degrees;
  core::Vector3 axis;
};
DegreesAxis toDegreesAxis(const core::Vector3& rotation_vector);

void bindElement(py::module_& m);

}  // namespace halvorn::visual
