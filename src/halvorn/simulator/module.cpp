/*
 * Defines the Python extension module simulator and leaves all of its content to bindModule.
 */
#include "simulator/simulator.h"

PYBIND11_MODULE(simulator, m) { halvorn::simulator::bindModule(m); }
