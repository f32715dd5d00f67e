// Which build of the forward-kinematics walk runs. Both builds are one text; the AVX2 one runs
// where the machine has AVX2 and FMA. Tests force the generic build to check it on such machines.
#pragma once

namespace halvorn::core {

// true: always the generic build; false (the default): the best the machine has.
void useGenericKinematicsCode(bool generic_only);
// Whether frames() and frame() now run the AVX2 build.
bool kinematicsRunsAvx2();

}  // namespace halvorn::core
