/*
 * Fills the Python module: the sibling modules are imported first, so a failing import raises
 * before any class here is registered, then the five bind functions run in turn.
 */
#include "dynamics/dynamics.h"

namespace halvorn::dynamics {

void bindModule(py::module_& m) {
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.pose");
  py::module_::import("halvorn.material");
  py::module_::import("halvorn.conversions");
  py::module_::import("halvorn.visual");
  py::module_::import("draxen.api.dynamics_pb2");
  m.doc() = "Kinematic chains: mass records (Moments, Inertia), joints, bodies, links and chains.";
  bindInertia(m);
  bindJoint(m);
  bindBody(m);
  bindLink(m);
  bindChain(m);
}

}  // namespace halvorn::dynamics
