#include "platform/processor.h"

// The C library's own record of the processor, made as the program was
// loaded, where it is offered (glibc 2.33 and later; its header is C that
// GCC also reads as C++); otherwise the compiler's, which asks the
// processor itself, at start-up, at some cost on a virtual machine.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define PELLUCIDA_ASK_THE_C_LIBRARY 1
#endif
#endif

#if defined(__linux__)
#include <sched.h>
#endif

#include <thread>

namespace pellucida {

int usableProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? static_cast<int>(machine) : 1;
}

bool processorHasWideVectors() {
#if defined(PELLUCIDA_ASK_THE_C_LIBRARY)
  return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

}  // namespace pellucida
