/*
 * Binds to Python a fiducial node and its one concrete kind here, a square tag with an identifier
 * and a side length. Building a tag runs through the node's guarded construction: Fiducial::init
 * loads the chain from the resource folder, then the two settings are registered on the same
 * object. One settings table drives that registration, the accessors and both config directions,
 * so they cannot drift apart. A shared family ties each concrete class to its field in
 * FiducialConfig, and bindModule fills it after binding the classes.
 */
#include "fiducial/fiducial.h"

#include "common/kinds.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "node/placed.h"
#include "property/settings.h"

namespace halvorn::fiducial {
namespace {

// The marker's two settings, in registration order; both are bounded below by 0 alone.
const property::AccessorSettings& markerSettings() {
  // Row order is a contract: initMarker passes its values and bounds by position, so a row added
  // or moved here needs the same change there.
  static const property::AccessorSettings settings = {
      {"Tag ID", "_tag_id", "int", "", "getTagId", "setTagId", "id", "tag_id"},
      {"Marker Length", "_marker_length_m", "float", "m", "getMarkerLengthM", "setMarkerLengthM", "length",
       "marker_length_m"},
  };
  return settings;
}

// One family for the whole process: bindModule calls define on it for the base class and add for
// the marker, and both must reach the same object.
bind::Family& fiducials() {
  static auto* family = new bind::Family({"fiducial_pb2", "FiducialConfig"}, node::kWorkspaceOwner,
                                         "Unsupported fiducial: {}");  // outlives finalisation
  return *family;
}

// Both steps share one guard, so a failure while registering the settings also undoes the node's
// registration in the workspace.
void initMarker(py::handle self, py::handle workspace, py::handle name, py::handle tag_id, py::handle marker_length_m) {
  node::Node::construct(self, [&] {
    // Read through self, so a subclass that sets its own REL_ZDF_FILENAME gets its own chain
    // without a new constructor.
    Fiducial::init(self, workspace, name, self.attr("REL_ZDF_FILENAME"));
    const property::Bounds from_zero{py::int_(0), py::none()};
    property::registerSettings(self, markerSettings(), {tag_id, marker_length_m}, {from_zero, from_zero});
  });
}

}  // namespace

void Fiducial::init(py::handle self, py::handle workspace, py::handle name, py::handle file) {
  // Looked up at each construction, not kept: a RESOURCE_PATH replaced on the module applies to
  // fiducials built afterwards.
  py::object resource_path = py::module_::import("halvorn.fiducial").attr("RESOURCE_PATH");
  node::initFromResource(self, workspace, name, resource_path, file);
}

void bindModule(py::module_& m) {
  py::module_::import("halvorn.property");
  // Node must be bound before Fiducial, which names it as its base class.
  py::module_::import("halvorn.node");
  py::module_::import("halvorn.conversions");
  py::module_::import("draxen.api.fiducial_pb2");
  m.doc() = "Fiducials: the fiducial node and the visual marker tag.";
  m.attr("RESOURCE_PATH") = py::module_::import("halvorn.constants").attr("RESOURCE_PATH");
  // The workspace module imports this one: annotations name its class through a type variable.
  m.attr("Workspace") = py::module_::import("typing").attr("TypeVar")("Workspace");

  bind::ModelClass<Fiducial, node::Node> base(
      m, "Fiducial",
      "A fiducial marker placed in the cell: a node whose chain comes from a chain description file in the "
      "resource folder. Nothing detects or decodes it; it is shown through its chain.");
  base.init([](py::object self, shown::Workspace workspace, shown::Str name,
               shown::Path file) { Fiducial::init(self, workspace, name, file); },
            py::arg("workspace"), py::arg("name"), py::arg("file"),
            "A fiducial registered in workspace as name, its chain loaded from file (relative to the resource "
            "folder, or absolute). A constructor that fails leaves nothing registered.");
  node::defineBasePoseState<shown::fiducial_pb2::FiducialState>(base, "fiducial_pb2", "FiducialState");
  fiducials().define<shown::fiducial_pb2::FiducialConfig, shown::Workspace>(
      base,
      "Fiducial._getConfig(fiducial): a new fiducial_pb2.FiducialConfig whose visual_marker holds the marker's "
      "settings. Any other class, subclasses of VisualMarker included, raises TypeError \"Unsupported fiducial: "
      "{name}\".",
      "A new VisualMarker registered in workspace as name with config.visual_marker applied. TypeError "
      "\"Unsupported fiducial: {name}\" when visual_marker is not set; nothing is built. A member that cannot be "
      "applied leaves nothing registered.");

  bind::ModelClass<VisualMarker, Fiducial> marker(m, "VisualMarker",
                                                  "A square visual marker tag: its identifier and its side length.");
  // Relative to the resource folder, which Fiducial::init supplies.
  marker.cls().attr("REL_ZDF_FILENAME") = "fiducial_description/fiducial.zdf";
  // With the defaults, a marker holds identifier 0 and a side of 0.1 m, that is 10 cm.
  marker.init(
      [](py::object self, shown::Workspace workspace, shown::Str name, shown::Int tag_id,
         shown::Float marker_length_m) { initMarker(self, workspace, name, tag_id, marker_length_m); },
      py::arg("workspace"), py::arg("name"), py::arg("tag_id") = 0, py::arg("marker_length_m") = 0.1,
      "A marker whose chain is the class's REL_ZDF_FILENAME under the resource folder, registered in workspace as "
      "name. tag_id and marker_length_m are stored as given, unchecked.");
  property::defineSettingAccessors(marker, markerSettings());
  marker
      .def(
          "_getConfig",
          [](py::object self) -> shown::fiducial_pb2::VisualMarker {
            return property::settingsMessage(self, markerSettings(),
                                             bind::messageClass("fiducial_pb2", "VisualMarker"));
          },
          "A new fiducial_pb2.VisualMarker of the tag identifier and the marker length.")
      .def(
          "_setConfig",
          [](py::object self, shown::fiducial_pb2::VisualMarker config) {
            property::storeSettings(self, markerSettings(), config);
          },
          py::arg("config"), "Store the two settings of a fiducial_pb2.VisualMarker through the setters, unchecked.");
  // The string is the FiducialConfig field for this class. Another kind needs its own class with
  // _getConfig and _setConfig, and its own add call here, since subclasses of a listed class are
  // refused.
  fiducials().add(marker.cls(), "visual_marker");
}

}  // namespace halvorn::fiducial
