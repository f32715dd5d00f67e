#include "core/isa.h"

namespace halvorn::core {

namespace {

bool machineHasAvx2() {
#if defined(__GNUC__) && defined(__x86_64__)
  __builtin_cpu_init();  // may run before the constructors that would call it
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

const bool g_machine_has_avx2 = machineHasAvx2();

}  // namespace

std::atomic<bool> isa_detail::g_run_avx2{g_machine_has_avx2};

void useGenericCode(bool generic_only) {
  isa_detail::g_run_avx2.store(g_machine_has_avx2 && !generic_only, std::memory_order_relaxed);
}

}  // namespace halvorn::core
