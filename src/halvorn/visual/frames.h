// Small elements with a fixed look: coordinate frames, the teleoperation trackball and the
// wireframe bounding box.
#pragma once

#include <vtkCubeSource.h>
#include <vtkSmartPointer.h>

#include "visual/element.h"

namespace halvorn::visual {

// The three axes of a frame. Its bounds are the inverted box, so it never widens a union.
// A chain has one per link and shows few of them: like every kind but the trackball and the
// data-driven ones, the axes are built only when something needs them (a renderer, _getActor),
// which saves about 400 KB of VTK objects per hidden frame.
class VisualCoordinate : public VisualElement {
 public:
  VisualCoordinate();
  void setLook(double scale, bool thick);
  Bounds bounds() const override;

 private:
  vtkSmartPointer<vtkProp3D> makeProp() const override;

  double scale_ = 1.0;
  bool thick_ = false;
};

// A picked, physically based sphere whose pose lives in the actor's own position and orientation,
// so a pose an interactor gives the actor is what pose() reads back.
class VisualTrackball : public VisualElement {
 public:
  VisualTrackball();
  void setRadius(double radius);
  void setTransform(const core::RigidTransform& pose) override;
  void setFrame(const core::Transform& frame) override { setTransform(core::fromTransform(frame)); }
  pose::Pose pose() const;

 private:
  // The pose last read and the actor's modification time then: read again only once the actor
  // has changed (an interactor moving it, setTransform).
  mutable core::RigidTransform read_pose_;
  mutable vtkMTimeType read_time_ = 0;
};

class VisualBoundingBox : public VisualElement {
 public:
  VisualBoundingBox();
  vtkCubeSource* cube() const;
  void setBounds(const Bounds& bounds);

 private:
  mutable vtkSmartPointer<vtkCubeSource> cube_;
};

// [L, -L, L, -L, L, -L] with L = LARGE_FLOAT: an empty box that a union never grows from.
Bounds invertedBounds();

void bindFrames(py::module_& m);

}  // namespace halvorn::visual
