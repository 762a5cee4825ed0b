// What the processor offers beyond the instructions every build may use.
#pragma once

namespace pellucida {

// Whether the processor, and the system, let a program use 256-bit vector
// registers with their whole-register integer operations (AVX2 on
// x86-64). Always false on other processors.
bool processorHasWideVectors();

}  // namespace pellucida
