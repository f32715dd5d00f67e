/*
 * Builds the Python camera classes: a node whose chain is loaded from a resource file, with
 * intrinsics stored on it as a setting, and two presets that add four device settings. One table,
 * deviceSettings, drives the registration, the accessors and both directions of the preset
 * messages. The family from cameras() links each preset class to its member of CameraConfig and
 * treats the intrinsics apart, because they are common to the presets. The binding order matters:
 * constants and intrinsics come first, then Camera, then the presets that derive from it.
 */
#include "camera/camera.h"

#include "common/kinds.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "node/placed.h"
#include "property/settings.h"

namespace halvorn::camera {
namespace {

// Read at each use, like the module's globals of the same names (bounds come from the constants
// module itself, property::constantBounds).
py::object moduleConstant(const char* name) { return py::module_::import("halvorn.camera").attr(name); }

// The four device settings of a preset, in registration order.
const property::AccessorSettings& deviceSettings() {
  // The row order is a contract: initPreset passes its values and its bounds as plain lists in
  // this same order, so a row that is added or moved here must be added or moved there too.
  static const property::AccessorSettings settings = {
      {"Serial Number", "_serial_number", "str", "", "getSerialNumber", "setSerialNumber", "serial", "serial_number"},
      {"Frame Rate", "_frame_rate_fps", "int", "fps", "getFrameRateFps", "setFrameRateFps", "frame_rate",
       "frame_rate_fps"},
      {"Minimum Depth", "_min_depth_m", "float", "m", "getMinDepthM", "setMinDepthM", "depth", "min_depth_m"},
      {"Maximum Depth", "_max_depth_m", "float", "m", "getMaxDepthM", "setMaxDepthM", "depth", "max_depth_m"},
  };
  return settings;
}

// The body shared by the preset constructors. Camera::init comes first, so the node and its
// intrinsics are in place before the device settings join them.
void initPreset(py::handle self, py::handle workspace, py::handle name, py::handle serial_number, py::handle intrinsics,
                py::handle frame_rate_fps, py::handle min_depth_m, py::handle max_depth_m) {
  // Camera::init opens its own guarded construction inside this one. The outer one is still
  // needed: registering the device settings can raise after the inner guard has ended, when the
  // node is already registered.
  node::Node::construct(self, [&] {
    // The file name is looked up through self, so a Python subclass that sets its own
    // REL_ZDF_FILENAME loads that chain instead.
    Camera::init(self, workspace, name, self.attr("REL_ZDF_FILENAME"), intrinsics);
    // One pair of bounds serves both depth settings. The serial number, being text, gets the empty
    // first entry.
    const property::Bounds depth = property::constantBounds("DEPTH_M");
    property::registerSettings(self, deviceSettings(), {serial_number, frame_rate_fps, min_depth_m, max_depth_m},
                               {{}, property::constantBounds("FPS"), depth, depth});
  });
}

// A camera that holds None does not read back as None: the field stays unset here, and
// readIntrinsics builds an object all the same.
void writeIntrinsics(py::handle camera, py::handle config) {
  py::object intrinsics = camera.attr("getIntrinsics")();
  // A protobuf message field cannot be assigned in Python, so the content is copied in, which also
  // marks the field as set.
  if (!intrinsics.is_none()) config.attr("intrinsics").attr("CopyFrom")(intrinsics.attr("_getConfig")());
}

// Made and loaded whether or not a member is set: an unset member loads its defaults.
py::dict readIntrinsics(py::handle config) {
  // Starts with the constructor's defaults, such as a width of 640, but the load below overwrites
  // all seven values. An unset member thus yields the message's defaults, not 640 by 480.
  py::object intrinsics = moduleConstant("CameraIntrinsics")();
  intrinsics.attr("_setConfig")(py::arg("config") = config.attr("intrinsics"));
  py::dict arguments;
  // The key is the keyword under which the preset constructors take their intrinsics.
  arguments["intrinsics"] = intrinsics;
  return arguments;
}

// The presets in the order the factory tests their members; the intrinsics around them.
bind::Family& cameras() {
  static auto* family = new bind::Family({"camera_pb2", "CameraConfig"}, node::kWorkspaceOwner,
                                         "Unsupported camera: {}",
                                         {&writeIntrinsics, &readIntrinsics});  // outlives finalisation
  return *family;
}

// Message only types the two config methods; the Python message class is found by kind_message at
// each call. The member is the preset's field in CameraConfig, so the D405 has kind_message
// "RealsenseD405" and member "realsense_d405".
template <class Preset, class Message>
void bindPreset(py::module_& m, const char* name, const char* description_file, const char* kind_message,
                const char* member, const char* doc) {
  bind::ModelClass<Preset, Camera> cls(m, name, doc);
  cls.cls().attr("REL_ZDF_FILENAME") = description_file;
  // This class's one default intrinsics, shared by every camera of the class built without its own.
  py::object default_intrinsics = m.attr("CameraIntrinsics")();
  // The default is a live object: changing one of its values shows in each camera that shares it,
  // while setIntrinsics only makes one camera point elsewhere. The text given to arg_v stands for
  // it in the signature.
  cls.init(
      [](py::object self, shown::Workspace workspace, shown::Str name, shown::Str serial_number,
         shown::CameraIntrinsics intrinsics, shown::Int frame_rate_fps, shown::Float min_depth_m,
         shown::Float max_depth_m) {
        initPreset(self, workspace, name, serial_number, intrinsics, frame_rate_fps, min_depth_m, max_depth_m);
      },
      py::arg("workspace"), py::arg("name"), py::arg("serial_number") = "",
      py::arg_v("intrinsics", default_intrinsics, "CameraIntrinsics()"), py::arg("frame_rate_fps") = 30,
      py::arg("min_depth_m") = 0, py::arg("max_depth_m") = 10,
      "A camera whose chain is the class's REL_ZDF_FILENAME under the resource folder, registered in workspace "
      "as name. Every value is stored as given, unchecked; without intrinsics the camera holds the class's one "
      "default CameraIntrinsics, shared with every other camera of the class built without it.");
  property::defineSettingAccessors(cls, deviceSettings());
  // The lambda keeps only the pointer kind_message, so callers must pass a string that lives as
  // long as the module, as the literals in bindModule do.
  cls.def(
         "_getConfig",
         [kind_message](py::object self) -> Message {
           return property::settingsMessage(self, deviceSettings(), bind::messageClass("camera_pb2", kind_message));
         },
         (std::string("A new camera_pb2.") + kind_message + " of the four device settings.").c_str())
      .def(
          "_setConfig",
          [](py::object self, Message config) { property::storeSettings(self, deviceSettings(), config); },
          py::arg("config"),
          (std::string("Store the four settings of a camera_pb2.") + kind_message + " through the setters, unchecked.")
              .c_str());
  // Adding order is testing order, so the sequence of bindPreset calls decides which member is
  // looked at first.
  cameras().add(cls.cls(), member);
}

}  // namespace

void Camera::init(py::handle self, py::handle workspace, py::handle name, py::handle file, py::handle intrinsics) {
  // The node comes first because the setting is registered on it. If that second step raises, the
  // guard withdraws the node that the first step registered.
  node::Node::construct(self, [&] {
    node::initFromResource(self, workspace, name, moduleConstant("RESOURCE_PATH"), file);
    property::registerAccessorSetting(self, "_intrinsics", "Camera Intrinsics", moduleConstant("CameraIntrinsics"),
                                      intrinsics, "getIntrinsics", "setIntrinsics");
  });
}

void bindModule(py::module_& m) {
  // Imported for their effect: pybind11 refuses a class whose base is not bound yet, and the node
  // and property modules bind the bases used here.
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.node");
  py::module_::import("halvorn.conversions");
  py::module_::import("draxen.api.camera_pb2");
  m.doc() = "Cameras: their intrinsics, the camera node and the preset RealSense depth cameras.";
  py::module_ constants = py::module_::import("halvorn.constants");
  // RESOURCE_PATH is read back from this module for each new camera, so rebinding it here
  // redirects later loads. The bounds are not: changing the PROP_ copies here has no effect on
  // them.
  for (const char* name : {"RESOURCE_PATH", "PROP_MIN_FPS", "PROP_MAX_FPS", "PROP_MIN_DEPTH_M", "PROP_MAX_DEPTH_M"})
    m.attr(name) = constants.attr(name);
  // The workspace module imports this one: annotations name its class through a type variable.
  m.attr("Workspace") = py::module_::import("typing").attr("TypeVar")("Workspace");

  // Has to precede the presets, since bindPreset calls CameraIntrinsics from the module to make
  // its default.
  bindIntrinsics(m);

  bind::ModelClass<Camera, node::Node> cls(
      m, "Camera",
      "A camera placed in the cell: a node whose chain comes from a chain description file in the resource "
      "folder, with its image geometry as the \"Camera Intrinsics\" setting. A model only: it opens no device.");
  cls.init([](py::object self, shown::Workspace workspace, shown::Str name, shown::Path file,
              shown::CameraIntrinsics intrinsics) { Camera::init(self, workspace, name, file, intrinsics); },
           py::arg("workspace"), py::arg("name"), py::arg("file"), py::arg("intrinsics"),
           "A camera registered in workspace as name, its chain loaded from file (relative to the resource folder, "
           "or absolute), holding intrinsics itself as \"Camera Intrinsics\". A constructor that fails leaves nothing "
           "registered.");
  // The accessor names and "_intrinsics" must stay the same as those that Camera::init registers.
  property::defineDataAccessors<shown::CameraIntrinsics>(
      cls, "getIntrinsics", "setIntrinsics", "_intrinsics", "intrinsics", "The stored intrinsics object itself.",
      "Store intrinsics itself, unchecked and uncopied (the property's write checks).");
  node::defineBasePoseState<shown::camera_pb2::CameraState>(cls, "camera_pb2", "CameraState");
  // The family is still empty at this point; the presets join it in the bindPreset calls below.
  cameras().define<shown::camera_pb2::CameraConfig, shown::Workspace>(
      cls,
      "Camera._getConfig(camera): a new camera_pb2.CameraConfig of the intrinsics (left unset when the camera holds "
      "None) and the member of the camera's exact class. Any other class, subclasses of the presets included, raises "
      "TypeError \"Unsupported camera: {name}\".",
      "A new preset camera registered in workspace as name: the first kind set in config (realsense_d435i, then "
      "realsense_d405) with new intrinsics loaded from config.intrinsics, then its member applied. TypeError "
      "\"Unsupported camera: {name}\" when neither is set; nothing is built. A member that cannot be applied leaves "
      "nothing registered.");

  bindPreset<RealsenseD435i, shown::camera_pb2::RealsenseD435i>(
      m, "RealsenseD435i", "realsense_description/d435i/d435i.zdf", "RealsenseD435i", "realsense_d435i",
      "The RealSense D435i depth camera model.");
  bindPreset<RealsenseD405, shown::camera_pb2::RealsenseD405>(m, "RealsenseD405", "realsense_description/d405/d405.zdf",
                                                              "RealsenseD405", "realsense_d405",
                                                              "The RealSense D405 depth camera model.");
}

}  // namespace halvorn::camera
