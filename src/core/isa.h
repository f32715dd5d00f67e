// Which build of the hot paths runs. Forward kinematics and the rotation-vector algebra are each
// compiled twice from one text, for machines with AVX2 and FMA and for the rest; the choice is
// made when the library loads. Tests force the generic builds to check them on machines that
// have AVX2.
#pragma once

#include <atomic>

#if defined(__GNUC__) && defined(__x86_64__)
#define HALVORN_AVX2_BUILD __attribute__((target("avx2,fma")))
#else
#define HALVORN_AVX2_BUILD
#endif

namespace halvorn::core {

namespace isa_detail {
extern std::atomic<bool> g_run_avx2;  // false until the library's initialisers ran: generic is always safe
}

// Whether the AVX2 builds run now.
inline bool runsAvx2Code() { return isa_detail::g_run_avx2.load(std::memory_order_relaxed); }
// true: every hot path runs its generic build; false (the default): the best the machine has.
void useGenericCode(bool generic_only);

}  // namespace halvorn::core
