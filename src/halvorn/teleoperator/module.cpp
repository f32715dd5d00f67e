/*
 * Importing teleoperator runs bindModule, which registers its type on VTK's imported
 * vtkCallbackCommand.
 */
#include "teleoperator/teleoperator.h"

PYBIND11_MODULE(teleoperator, m) { halvorn::teleoperator::bindModule(m); }
