/*
 * Carries surface data between protobuf messages and Python Material objects. The values live as
 * Python attributes on the instance; `_getConfig` builds a message from them and `_setConfig`
 * writes them from one, both turning the two colours over through the conversions functions and
 * handing the other values on unchanged. addMaterials creates objects in bulk by calling the class
 * and then its `_setConfig`, so it depends on bindModule having put the class in its Python
 * module.
 */
#include "material/material.h"

#include <utility>
#include <vector>

#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "conversions/conversions.h"

namespace halvorn::material {
namespace {

// Makes a default a Python float even when it is whole, such as 2.0.
py::object number(double v) { return py::float_(v); }

}  // namespace

void addMaterials(py::dict& table, py::handle messages, const std::function<void(py::handle)>& before_each) {
  py::object material_class = bind::importedModule("halvorn.material").attr("Material");
  for (py::handle message : bind::snapshot(messages)) {
    // An empty function tests false and is skipped. An error from it, or from the steps below,
    // ends the loop with the earlier materials already in the table.
    if (before_each) before_each(message);
    py::object material = material_class();
    // Configured before it is filed, so a message that fails here leaves the table's present entry
    // of that name in place.
    material.attr("_setConfig")(py::arg("config") = message);
    // With two messages of one name the second material takes over the first one's place in the
    // dict order.
    table[message.attr("name")] = material;
  }
}

void bindModule(py::module_& m) {
  // Imported first, so a failure to load it shows before the class is made.
  py::module_::import("halvorn.conversions");
  m.doc() = "Material: the physically based surface record of bodies, surfaces and items.";

  // Defaults are factories because lists are mutable: each call builds a new colour list, so
  // changing one in place does not recolour another material.
  bind::ModelClass<Material>(m, "Material",
                             "Material(name='', base_rgb=[0.8, 0.8, 0.8], metallic_coefficient=0.2, "
                             "roughness_coefficient=0.4, coat_strength=0.1, coat_roughness=0.1, coat_rgb=[1, 1, 1], "
                             "base_ior=1.5, coat_ior=2.0, transparency=0.0): a physically based surface.")
      .record({
          {"name", [] { return py::str(""); }},
          {"base_rgb", [] { return py::list(py::make_tuple(0.8, 0.8, 0.8)); }},
          {"metallic_coefficient", [] { return number(0.2); }},
          {"roughness_coefficient", [] { return number(0.4); }},
          {"coat_strength", [] { return number(0.1); }},
          {"coat_roughness", [] { return number(0.1); }},
          {"coat_rgb", [] { return py::list(py::make_tuple(1, 1, 1)); }},
          {"base_ior", [] { return number(1.5); }},
          {"coat_ior", [] { return number(2.0); }},
          {"transparency", [] { return number(0.0); }},
      })
      .def(
          "_getConfig",
          [](py::object self) -> shown::material_pb2::Material {
            // Only the colours need converting; a value of the wrong type in another field is
            // refused by the message constructor.
            py::object base_rgb = conversions::colorRgbToPb(self.attr("base_rgb"));
            py::object coat_rgb = conversions::colorRgbToPb(self.attr("coat_rgb"));
            return bind::messageClass("material_pb2", "Material")(
                py::arg("name") = self.attr("name"), py::arg("base_rgb") = base_rgb,
                py::arg("metallic_coefficient") = self.attr("metallic_coefficient"),
                py::arg("roughness_coefficient") = self.attr("roughness_coefficient"),
                py::arg("coat_strength") = self.attr("coat_strength"),
                py::arg("coat_roughness") = self.attr("coat_roughness"), py::arg("coat_rgb") = coat_rgb,
                py::arg("base_ior") = self.attr("base_ior"), py::arg("coat_ior") = self.attr("coat_ior"),
                py::arg("transparency") = self.attr("transparency"));
          },
          "A new material_pb2.Material of the ten fields.")
      .def(
          "_setConfig",
          [](py::object self, shown::material_pb2::Material config) {
            // Everything is read before anything is assigned, so a config missing a field leaves the
            // material as it was.
            static const char* const kScalars[] = {"name",          "metallic_coefficient", "roughness_coefficient",
                                                   "coat_strength", "coat_roughness",       "base_ior",
                                                   "coat_ior",      "transparency"};
            std::vector<std::pair<const char*, py::object>> values;
            // The pair holds a py::object, so the lazy accessor that attr returns is resolved
            // here. Storing the accessor itself would put off the read until the assignments
            // below.
            for (const char* name : kScalars) values.emplace_back(name, config.attr(name));
            values.emplace_back("base_rgb", conversions::pbToColorRgb(config.attr("base_rgb")));
            values.emplace_back("coat_rgb", conversions::pbToColorRgb(config.attr("coat_rgb")));
            for (auto& [name, value] : values) py::setattr(self, name, value);
          },
          py::arg("config"),
          "Copy every field of a material_pb2.Material (unset fields read as the message defaults).");
}

}  // namespace halvorn::material
