// What the processor offers beyond the instructions every build may use.
#pragma once

namespace pellucida {

// Whether the processor, and the system, let a program use 256-bit vector
// registers with their whole-register integer operations (AVX2 on
// x86-64). Always false on other processors.
bool processorHasWideVectors();

// The processors this process may run on (at least 1): those of its
// affinity where the system says, else all the machine's.
int usableProcessors();

}  // namespace pellucida
