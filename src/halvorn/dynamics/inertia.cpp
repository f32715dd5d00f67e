/*
 * Registers two Python record classes for mass properties and converts them to and from their
 * protobuf messages. The numbers stay Python attributes, so both directions work through attribute
 * reads and writes. An Inertia holds a Moments object and delegates the nested message to that
 * object's own _getConfig and _setConfig. Both setters read their inputs before assigning, so an
 * unreadable message raises early.
 */
#include "dynamics/inertia.h"

#include <utility>
#include <vector>

#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "conversions/conversions.h"
#include "dynamics/dynamics.h"

namespace halvorn::dynamics {
namespace {

// Each name is both a record attribute and a message field, so the two must stay spelled alike.
const char* const kMomentFields[] = {"xx", "yy", "zz", "xy", "xz", "yz"};

}  // namespace

void bindInertia(py::module_& m) {
  // Captures v by value, so the factory stays usable after bindInertia returns.
  auto number = [](double v) { return [v] { return py::object(py::float_(v)); }; };
  bind::ModelClass<Moments, property::WithConfig>(
      m, "Moments", "Moments(xx=0.001, yy=0.001, zz=0.001, xy=0.0, xz=0.0, yz=0.0): moments and products of inertia.")
      .record({{"xx", number(0.001)},
               {"yy", number(0.001)},
               {"zz", number(0.001)},
               {"xy", number(0.0)},
               {"xz", number(0.0)},
               {"yz", number(0.0)}})
      .def(
          "_getConfig",
          [](py::object self) -> shown::dynamics_pb2::Moments {
            py::object msg = bind::messageClass("dynamics_pb2", "Moments")();
            for (const char* field : kMomentFields) py::setattr(msg, field, self.attr(field));
            return msg;
          },
          "A new dynamics_pb2.Moments of the six fields.")
      .def(
          "_setConfig",
          [](py::object self, shown::dynamics_pb2::Moments config) {
            // Read whole before anything is assigned.
            std::vector<py::object> values;
            // The list owns its values; a field that cannot be read raises here, with all six
            // attributes still untouched.
            for (const char* field : kMomentFields) values.push_back(config.attr(field));
            for (size_t i = 0; i < values.size(); ++i) py::setattr(self, kMomentFields[i], values[i]);
          },
          py::arg("config"), "Copy the six fields of a dynamics_pb2.Moments, in the order xx, yy, zz, xy, xz, yz.");

  bind::ModelClass<Inertia, property::WithConfig>(
      m, "Inertia", "Inertia(center=[0, 0, 0], mass=1.0, moments=Moments()): mass properties of a body; center in m.")
      .record({{"center", [] { return py::object(py::list(py::make_tuple(0, 0, 0))); }},
               {"mass", number(1.0)},
               {"moments", [] { return py::module_::import("halvorn.dynamics").attr("Moments")(); }}})
      .def(
          "_getConfig",
          [](py::object self) -> shown::dynamics_pb2::Inertia {
            py::object center = conversions::vector3ToPb(self.attr("center"));
            // Asked through Python, so a replacement moments object works if it offers _getConfig.
            py::object moments_msg = bind::callMethod(self.attr("moments"), "_getConfig");
            return bind::messageClass("dynamics_pb2", "Inertia")(
                py::arg("center") = center, py::arg("mass") = self.attr("mass"), py::arg("moments") = moments_msg);
          },
          "A new dynamics_pb2.Inertia: center, mass and the held moments' message.")
      .def(
          "_setConfig",
          [](py::object self, shown::dynamics_pb2::Inertia config) {
            // Converted before the moments are touched: a bad centre raises with nothing changed.
            py::object center = conversions::pbToVector3(config.attr("center"));
            py::object mass = config.attr("mass");
            // The held moments take the message in place (not replaced); the centre and mass are
            // assigned once that succeeded, so a failure leaves the record as it was.
            bind::callMethod(self.attr("moments"), "_setConfig", py::arg("config") = config.attr("moments"));
            // Rebinds the attribute instead of writing into the old value, so a list or array a
            // caller still holds keeps its numbers.
            py::setattr(self, "center", center);
            py::setattr(self, "mass", mass);
          },
          py::arg("config"),
          "Apply a dynamics_pb2.Inertia: center becomes a new float64 array, mass is copied, the held Moments "
          "record takes the moments message.");
}

}  // namespace halvorn::dynamics
