/*
 * Defines the Python extension `entity`; this name must match the binary's.
 */
#include "entity/entity.h"

PYBIND11_MODULE(entity, m) { halvorn::entity::bindModule(m); }
