/*
 * Defines the Python module `visual`, whose contents bindModule registers.
 */
#include "visual/visual.h"

PYBIND11_MODULE(visual, m) { halvorn::visual::bindModule(m); }
