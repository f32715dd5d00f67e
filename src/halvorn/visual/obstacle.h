// One collision primitive of a link body (box, sphere, cylinder, capsule), drawn translucent red
// at an offset, configured by a shape_pb2.Obstacle message.
#pragma once

#include "visual/element.h"

namespace halvorn::visual {

// Opacity of every obstacle (and of task-region boxes).
constexpr double kObstacleOpacity = 0.1;

// The configuration message (_config) lives in the instance __dict__.
class VisualObstacle : public OffsetElement {
 public:
  VisualObstacle();

  // Builds the first primitive set (box, sphere, cylinder, capsule); a message without one keeps
  // the previous shape. Stands the obstacle at the message's offset.
  static void setConfig(py::object self, py::object config);

  // The VTK source itself (made when first needed) is the shape source, so lengths changed on it
  // later are drawn.
  void createBox(const core::Vector3& size);
  void createSphere(double radius);
  void createCylinder(double radius, double height);
  void createCapsule(double radius, double height);

  // What SetXLength, SetYLength and SetZLength on a box's _source do, without making the source
  // when it is still kept as numbers. False, and nothing changed, when the shape is not a box.
  bool resizeBox(const core::Vector3& size);
};

void bindObstacle(py::module_& m);

}  // namespace halvorn::visual
