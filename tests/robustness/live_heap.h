// The bytes this test program holds from operator new, counted by the
// replacement allocation functions of live_heap.cpp. Counting allocations
// rather than reading the resident size keeps the measure exact, and free
// of what a sanitizer's allocator keeps back for itself.
#pragma once

#include <cstddef>

namespace pellucida::testing {

// Bytes allocated with operator new and not yet freed.
std::size_t liveHeapBytes();
// The most live bytes since the last resetHeapPeak.
std::size_t peakHeapBytes();
void resetHeapPeak();
// From now on, operator new refuses every block of `bytes` or more, as a
// system out of memory would; 0 lifts the refusal.
void refuseBlocksFrom(std::size_t bytes);

}  // namespace pellucida::testing
