/*
 * Turns a shape message or plain numbers into one drawn primitive. The create methods put their
 * numbers in a Primitive for the deferred pipeline, so a VTK source exists only once something
 * asks for it; resizeBox handles a box in either form. setConfig ties these together: it picks the
 * shape, stores message and offset, then places the element.
 */
#include "visual/obstacle.h"

#include <vtkCubeSource.h>

#include "common/numpy.h"
#include "common/shown.h"
#include "conversions/conversions.h"
#include "visual/visual.h"

namespace halvorn::visual {

VisualObstacle::VisualObstacle() { setFlatColor({1, 0, 0}, kObstacleOpacity); }

namespace {
// What a, b and c mean depends on kind, as listed at Primitive; values a kind does not use stay 0.
Primitive primitive(Primitive::Kind kind, double a, double b = 0, double c = 0) {
  Primitive p;
  p.kind = kind;
  p.values = {a, b, c};
  return p;
}
}  // namespace

void VisualObstacle::createBox(const core::Vector3& size) {
  setShapePrimitive(primitive(Primitive::Kind::kCube, size.x(), size.y(), size.z()));
}

// Both resolutions are left at 0, which keeps VTK's own.
void VisualObstacle::createSphere(double radius) { setShapePrimitive(primitive(Primitive::Kind::kSphere, radius)); }

void VisualObstacle::createCylinder(double radius, double height) {
  // The resolution comes first: radius 0.1 and height 0.5 are stored as {20, 0.1, 0.5}.
  setShapePrimitive(primitive(Primitive::Kind::kCylinder, 20, radius, height));
}

void VisualObstacle::createCapsule(double radius, double height) {
  setShapePrimitive(primitive(Primitive::Kind::kCapsule, radius, height));
}

// Gives new edge lengths to the box already there. Returns false, with nothing changed, when there
// is no shape, the shape is not a box, or it is a box still kept as bounds.
bool VisualObstacle::resizeBox(const core::Vector3& size) {
  if (Primitive* box = pendingPrimitive()) {
    if (box->kind != Primitive::Kind::kCube || box->bounds) return false;
    box->values = {size.x(), size.y(), size.z()};
    // A cube recorded without lengths would otherwise stay at the source's default size.
    box->has_values = true;
    return true;
  }
  // With no pending numbers, either the source exists or no shape was set; SafeDownCast gives null
  // for a null source too.
  auto* cube = vtkCubeSource::SafeDownCast(source());
  if (!cube) return false;
  cube->SetXLength(size.x());
  cube->SetYLength(size.y());
  cube->SetZLength(size.z());
  return true;
}

// Takes the Python object because `_config` is written on the instance and placeElement has to
// reach a subclass's setPose.
void VisualObstacle::setConfig(py::object self, py::object config) {
  auto& obstacle = self.cast<VisualObstacle&>();
  // Read the whole message before the first change.
  py::object offset = py::cast(conversions::pbToPose3(config.attr("pose")));
  py::object primitive = config.attr("primitive");
  auto has = [&](const char* member) { return primitive.attr("HasField")(member).cast<bool>(); };
  auto number = [&](const char* member, const char* field) {
    return primitive.attr(member).attr(field).cast<double>();
  };
  // A message that sets none of the four keeps the current shape, while config and offset are
  // still replaced.
  if (has("box")) {
    obstacle.createBox(bind::readVector3(conversions::pbToVector3(primitive.attr("box").attr("size"))));
  } else if (has("sphere")) {
    obstacle.createSphere(number("sphere", "radius"));
  } else if (has("cylinder")) {
    obstacle.createCylinder(number("cylinder", "radius"), number("cylinder", "height"));
  } else if (has("capsule")) {
    obstacle.createCapsule(number("capsule", "radius"), number("capsule", "height"));
  }
  self.attr("_config") = config;
  obstacle.setOffset(offset);
  // Has to follow setOffset, since placing reads the offset: identity @ offset stands the
  // primitive at the offset itself, whatever pose it had before.
  placeElement(self, core::RigidTransform());
}

void bindObstacle(py::module_& m) {
  m.attr("_OBSTACLE_OPACITY") = kObstacleOpacity;
  bind::ModelClass<VisualObstacle, VisualElement> cls(
      m, "VisualObstacle",
      "A collision primitive (box, sphere, cylinder, capsule), flat red at opacity _OBSTACLE_OPACITY.");
  defineOffsetElement<shown::shape_pb2::Obstacle>(
      cls, "Obstacle", "An obstacle without shape: identity offset, empty shape_pb2.Obstacle.",
      "Pose of the primitive relative to the pose given to setPose; read on every setPose.");
  cls.def("_setConfig", shown::as<void(py::object, shown::shape_pb2::Obstacle)>(&VisualObstacle::setConfig),
          py::arg("config"),
          "Build the first primitive that config sets (box, sphere, cylinder, capsule) and stand it at its offset.")
      .def("setPose", &VisualObstacle::setPose, py::arg("pose"), "Place the primitive at pose @ _offset.")
      .def(
          "_createBox", [](VisualObstacle& o, shown::ArrayLike size) { o.createBox(bind::readVector3(size)); },
          py::arg("size"), "A box of edge lengths size (3 numbers, m) along x, y, z, centred on the frame origin.")
      .def("_createSphere", &VisualObstacle::createSphere, py::arg("radius"), "A sphere of radius (m).")
      .def("_createCylinder", &VisualObstacle::createCylinder, py::arg("radius"), py::arg("height"),
           "A cylinder (20 facets) of radius and height (m) along the frame's y axis.")
      .def("_createCapsule", &VisualObstacle::createCapsule, py::arg("radius"), py::arg("height"),
           "A capsule: a cylinder of radius and length height (m) with a half-sphere cap at each end.");
}

}  // namespace halvorn::visual
