/*
 * Binds the image geometry of a camera as seven typed settings described by one table, kSettings.
 * The constructor converts its arguments by the table's rows and then registers them as
 * properties; getConfig and setConfig walk the same rows to fill or load a message. The distortion
 * coefficients are the exception in both directions, being a numpy array on the object and a
 * vector message in the config. The values live in the Python instance, not in the C++ struct.
 */
#include <array>
#include <vector>

#include "camera/camera.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/numpy.h"
#include "common/shown.h"
#include "conversions/conversions.h"
#include "property/settings.h"

namespace halvorn::camera {
namespace {

// Selects both how a constructor argument is converted and which type its property declares: int,
// float or numpy.ndarray.
enum class Conversion { kWhole, kReal, kArray };

struct Setting {
  const char* display_name;
  // Names the property object on the instance: called without arguments it gives the value, and
  // setConfig hands it over as the target of a write.
  const char* attribute;
  const char* field;  // of camera_pb2.CameraIntrinsics, and the constructor's argument
  Conversion conversion;
  const char* units;
};

// The order must match the arguments array in CameraIntrinsics::init, which is paired with these
// rows by index.
constexpr std::array<Setting, 7> kSettings = {{
    {"Width", "_width", "width", Conversion::kWhole, "px"},
    {"Height", "_height", "height", Conversion::kWhole, "px"},
    {"Focal Length (X)", "_focal_length_x", "focal_length_x", Conversion::kReal, "px"},
    {"Focal Length (Y)", "_focal_length_y", "focal_length_y", Conversion::kReal, "px"},
    {"Optical Center (X)", "_optical_center_x", "optical_center_x", Conversion::kReal, "px"},
    {"Optical Center (Y)", "_optical_center_y", "optical_center_y", Conversion::kReal, "px"},
    {"Distortion Coefficients", "_distortion_coefs", "distortion_coefs", Conversion::kArray, "-"},
}};
// The index of the distortion row in kSettings, not a number of coefficients; it has to follow
// that row if the table changes.
constexpr size_t kCoefficients = 6;

using Values = std::array<py::object, kSettings.size()>;

py::object declaredType(Conversion conversion) {
  switch (conversion) {
    case Conversion::kWhole:
      return py::module_::import("builtins").attr("int");
    case Conversion::kReal:
      return py::module_::import("builtins").attr("float");
    case Conversion::kArray:
      break;
  }
  return bind::numpy().attr("ndarray");
}

// The host's own conversions, so their errors are the ones a caller knows: int("x"), float(None).
py::object convert(Conversion conversion, py::handle value) {
  // Arrays cannot go through their declared type, because numpy.ndarray(value) would take the
  // value as a shape. numpy.array copies, so later changes to the caller's array do not reach the
  // camera.
  if (conversion == Conversion::kArray) return bind::numpy().attr("array")(value);
  // Whole numbers are truncated, not rejected: int(640.9) stores 640, and a focal length of 1000
  // becomes 1000.0.
  return declaredType(conversion)(value);
}

py::object getConfig(py::object self) {
  py::dict fields;
  for (const Setting& setting : kSettings) fields[setting.field] = self.attr(setting.attribute)();
  // Replaced before the message is built, since its constructor takes the fields as keywords and
  // this one needs a vector message.
  fields[kSettings[kCoefficients].field] = conversions::vectorxToPb(fields[kSettings[kCoefficients].field]);
  return bind::messageClass("camera_pb2", "CameraIntrinsics")(**fields);
}

// Every value goes through its property's checking write; a failed load leaves all seven as they
// were.
void setConfig(py::object self, py::object config) {
  // The writes are only collected here. Reading the fields and converting the coefficients can
  // both raise, and at that stage no property has changed.
  std::vector<property::Write> writes;
  for (const Setting& setting : kSettings) writes.push_back({self.attr(setting.attribute), config.attr(setting.field)});
  writes[kCoefficients].value = conversions::pbToVectorX(writes[kCoefficients].value);
  // Unlike the constructor, this path does not call convert, so the values must already have the
  // types that the properties check for.
  property::writeAllOrNone(writes);
}

}  // namespace

void CameraIntrinsics::init(py::handle self, py::handle name, py::handle width, py::handle height,
                            py::handle focal_length_x, py::handle focal_length_y, py::handle optical_center_x,
                            py::handle optical_center_y, py::handle distortion_coefs) {
  const std::array<py::handle, kSettings.size()> arguments = {
      width, height, focal_length_x, focal_length_y, optical_center_x, optical_center_y, distortion_coefs};
  // All converted first: an argument that does not convert leaves no half-built object behind.
  Values values;
  for (size_t i = 0; i < kSettings.size(); ++i) values[i] = convert(kSettings[i].conversion, arguments[i]);
  // Sets up the name and the property registry, which must exist before the settings below are
  // added to it.
  property::WithProperties::init(self, name);
  for (size_t i = 0; i < kSettings.size(); ++i) {
    const Setting& setting = kSettings[i];
    // The declared type comes from the same conversion that produced the value, so the initial
    // value fits the type that later writes are checked against.
    property::registerInternalSetting(self, setting.attribute, setting.display_name, declaredType(setting.conversion),
                                      values[i], setting.units);
  }
}

void bindIntrinsics(py::module_& m) {
  bind::ModelClass<CameraIntrinsics, property::WithProperties, property::WithConfig> cls(
      m, "CameraIntrinsics",
      "The image geometry of a camera: image size, focal lengths and optical centre in pixels, and the lens "
      "distortion coefficients, each a setting read and written through its property.");
  // Made once, like a default argument; the constructor always copies it into a new array.
  py::list no_distortion(5);
  // A py::list made with a size has empty slots that are not valid objects, so each is filled
  // before the list is used. Converted by the constructor, it gives an integer array of five
  // zeros.
  for (size_t i = 0; i < 5; ++i) no_distortion[i] = py::int_(0);
  cls.init(
         [](py::object self, shown::Str name, shown::Int width, shown::Int height, shown::Float focal_length_x,
            shown::Float focal_length_y, shown::Float optical_center_x, shown::Float optical_center_y,
            shown::ArrayLike distortion_coefs) {
           CameraIntrinsics::init(self, name, width, height, focal_length_x, focal_length_y, optical_center_x,
                                  optical_center_y, distortion_coefs);
         },
         py::arg("name") = "Camera Intrinsics", py::arg("width") = 640, py::arg("height") = 480,
         py::arg("focal_length_x") = 1000, py::arg("focal_length_y") = 1000, py::arg("optical_center_x") = 320,
         py::arg("optical_center_y") = 240, py::arg("distortion_coefs") = no_distortion,
         "Intrinsics called name. width and height become int(), the focal lengths and the optical centre "
         "float(), distortion_coefs a new numpy array; nothing is range-checked. An argument that does not convert "
         "raises its conversion's error.")
      .def("_getConfig", shown::as<shown::camera_pb2::CameraIntrinsics(py::object)>(&getConfig),
           "A new camera_pb2.CameraIntrinsics of the seven values, each read through its property.")
      .def("_setConfig", shown::as<void(py::object, shown::camera_pb2::CameraIntrinsics)>(&setConfig),
           py::arg("config"),
           "Write the seven values of a camera_pb2.CameraIntrinsics through their properties (type-checked). A "
           "value that fails its check raises the property's TypeError and all seven stay as they were. The name "
           "is kept.");
}

}  // namespace halvorn::camera
