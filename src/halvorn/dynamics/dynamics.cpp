#include "dynamics/dynamics.h"

namespace halvorn::dynamics {

void bindModule(py::module_& m) {
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.pose");
  py::module_::import("halvorn.material");
  py::module_::import("halvorn.conversions");
  py::module_::import("draxen.api.dynamics_pb2");
  m.doc() = "Kinematic chains: mass records (Moments, Inertia) and joints (_Joint).";
  bindInertia(m);
  bindJoint(m);
}

}  // namespace halvorn::dynamics
