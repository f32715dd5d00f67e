/*
 * Entry point of the Python extension `node`; bindModule fills the module.
 */
#include "node/node.h"

PYBIND11_MODULE(node, m) { halvorn::node::bindModule(m); }
