/*
 * Entry point of the extension module; bindModule does the binding.
 */
#include "camera/camera.h"

PYBIND11_MODULE(camera, m) { halvorn::camera::bindModule(m); }
