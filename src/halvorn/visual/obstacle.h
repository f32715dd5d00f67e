// One collision primitive of a link body (box, sphere, cylinder, capsule), drawn translucent red
// at an offset, configured by a shape_pb2.Obstacle message.
#pragma once

#include "visual/element.h"

namespace halvorn::visual {

// Opacity of every obstacle (and of task-region boxes).
constexpr double kObstacleOpacity = 0.1;

class VisualObstacle : public OffsetElement {
 public:
  VisualObstacle();

  const py::object& config() const { return config_; }
  // Builds the first primitive set (box, sphere, cylinder, capsule); a message without one keeps
  // the previous shape. Stands the obstacle at the message's offset.
  void setConfig(py::object config);

  // The VTK source itself becomes the shape source, so lengths changed on it later are drawn.
  void createBox(const core::Vector3& size);
  void createSphere(double radius);
  void createCylinder(double radius, double height);
  void createCapsule(double radius, double height);

 private:
  py::object config_;
};

void bindObstacle(py::module_& m);

}  // namespace halvorn::visual
