/*
 * Entry point of the Python extension `item`; bindModule fills the module.
 */
#include "item/item.h"

PYBIND11_MODULE(item, m) { halvorn::item::bindModule(m); }
