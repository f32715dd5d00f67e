/*
 * Binds the Python class _Body, which turns a body message into the visual elements of a link. Its
 * state lives in three Python attributes: the message, the surfaces and the obstacles. The
 * initialiser sets them empty, _setConfig replaces them together, and the getters hand out the
 * stored objects themselves. A chain build calls _setConfig with its own material table before it
 * wraps the body in a link.
 */
#include "common/errors.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "dynamics/link.h"
#include "material/material.h"

namespace halvorn::dynamics {
namespace {

py::object newBodyMessage() { return bind::messageClass("dynamics_pb2", "Body")(); }

}  // namespace

void bindBody(py::module_& m) {
  // Made once, like a default argument, and never changed.
  py::dict no_materials;
  bind::ModelClass<Body, property::WithConfig>(
      m, "_Body",
      "What a link looks like: its materials, its visual surfaces (meshes) and its visual obstacles (primitives).")
      .init(
          [](py::object self) {
            self.attr("_config") = newBodyMessage();
            self.attr("_visual_surfaces") = py::list();
            self.attr("_visual_obstacles") = py::list();
          },
          "An empty body.")
      .def(
          "_setConfig",
          [](py::object self, shown::dynamics_pb2::Body config, shown::Path mesh_file_path_given,
             shown::Mapping<shown::Str, shown::Material> materials) {
            const py::object mesh_file_path = bind::fspath(mesh_file_path_given);
            // The path must exist even for a body without meshes.
            bind::require(bind::pathExists(mesh_file_path));
            // Everything is built aside: a material, surface or obstacle that fails leaves the body as
            // it was.
            py::dict table;
            // Copied because addMaterials writes into the table: the caller's map, or the shared
            // empty default, must not gain this body's materials. If both define "steel", this
            // body's surfaces get its own, while the next body built from the caller's map still
            // sees the caller's.
            for (py::handle item : materials.attr("items")()) table[item[py::int_(0)]] = item[py::int_(1)];
            material::addMaterials(table, config.attr("materials"));
            py::module_& visual = bind::importedModule("halvorn.visual");
            py::list surfaces, obstacles;
            for (py::handle message : bind::snapshot(config.attr("surfaces"))) {
              py::object surface = visual.attr("VisualSurface")();
              surface.attr("_setConfig")(py::arg("config") = message, py::arg("mesh_file_path") = mesh_file_path,
                                         py::arg("materials") = table);
              surfaces.append(surface);
            }
            // Obstacles are primitives, so they get neither the mesh path nor the materials.
            for (py::handle message : bind::snapshot(config.attr("obstacles"))) {
              py::object obstacle = visual.attr("VisualObstacle")();
              obstacle.attr("_setConfig")(py::arg("config") = message);
              obstacles.append(obstacle);
            }
            // Reached only when everything above succeeded. The message is kept, not copied: a
            // later edit of its name shows in name() at once, but edited surfaces or obstacles
            // need another _setConfig. The lists are replaced, not refilled, so one fetched
            // earlier keeps its old elements.
            self.attr("_config") = config;
            self.attr("_visual_surfaces") = surfaces;
            self.attr("_visual_obstacles") = obstacles;
          },
          py::arg("config"), py::arg("mesh_file_path"), py::arg("materials") = no_materials,
          "Keep the dynamics_pb2.Body itself and make its surfaces (meshes resolved against mesh_file_path; materials "
          "from the given map, overridden by the body's own) and obstacles. A failure leaves the body unchanged.")
      .getter<shown::dynamics_pb2::Body>("_getConfig", "_config", "The configuration message itself.")
      .def(
          "name", [](py::object self) -> shown::Str { return self.attr("_config").attr("name"); }, "The body's name.")
      .getter<shown::List<shown::VisualSurface>>("getVisualSurfaces", "_visual_surfaces",
                                                 "The list of visual surfaces itself.")
      .getter<shown::List<shown::VisualObstacle>>("getVisualObstacles", "_visual_obstacles",
                                                  "The list of visual obstacles itself.")
      .def(
          "getVisualElements",
          [](py::object self) -> shown::List<shown::VisualElement> {
            // Changing this list leaves the body alone, but its elements are the body's own.
            py::list elements;
            for (py::handle e : self.attr("_visual_surfaces")) elements.append(e);
            for (py::handle e : self.attr("_visual_obstacles")) elements.append(e);
            return elements;
          },
          "A new list: the visual surfaces, then the visual obstacles.");
}

}  // namespace halvorn::dynamics
