// Values of several lanes, each lane a double on its own: the vector
// extension of GCC and clang (SSE2 or AVX on x86-64, NEON on ARM, plain
// operations elsewhere). Every operation acts on each lane alone, exactly
// as on a single double, so that a computation done in lanes gives each
// lane the bits it would have alone, while the lanes share the
// instructions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/processor.h"

namespace pellucida::lanes {

template <std::int32_t kLanes>
struct LaneType;
template <>
struct LaneType<1> {
  using Type = double;
};
template <>
struct LaneType<2> {
  using Type = double __attribute__((vector_size(2 * sizeof(double))));
};
template <>
struct LaneType<4> {
  using Type = double __attribute__((vector_size(4 * sizeof(double))));
};
template <std::int32_t kLanes>
using LaneValue = typename LaneType<kLanes>::Type;

// The bits of each lane, for work on exponent fields.
template <std::int32_t kLanes>
struct LaneBitsType;
template <>
struct LaneBitsType<1> {
  using Type = std::uint64_t;
};
template <>
struct LaneBitsType<2> {
  using Type = std::uint64_t __attribute__((vector_size(2 * sizeof(std::uint64_t))));
};
template <>
struct LaneBitsType<4> {
  using Type = std::uint64_t __attribute__((vector_size(4 * sizeof(std::uint64_t))));
};
template <std::int32_t kLanes>
using LaneBits = typename LaneBitsType<kLanes>::Type;

// The kLanes doubles at `from` as one value, and back. Values go in and
// out by reference, so that no function passes a vector by value in
// registers that a processor may lack.
template <std::int32_t kLanes>
[[gnu::always_inline]] inline void loadLanes(LaneValue<kLanes>& value, const double* from) {
  std::memcpy(&value, from, sizeof value);
}

template <std::int32_t kLanes>
[[gnu::always_inline]] inline void storeLanes(double* to, const LaneValue<kLanes>& value) {
  std::memcpy(to, &value, sizeof value);
}

template <std::int32_t kLanes>
[[gnu::always_inline]] inline void splatLanes(LaneValue<kLanes>& value, double single) {
  std::array<double, kLanes> values;
  values.fill(single);
  loadLanes<kLanes>(value, values.data());
}

template <std::int32_t kLanes>
[[gnu::always_inline]] inline double lane(const LaneValue<kLanes>& value, std::int32_t l) {
  std::array<double, kLanes> values;
  storeLanes<kLanes>(values.data(), value);
  return values[l];
}

// Storage whose values go into lanes, starting on a cache line: a run of
// four doubles that starts at a multiple of four from the start then lies
// within one line, where one that straddles two costs the processor a
// second access for each load and store of it. The lines a computation's
// rows fall on are then the same wherever the heap puts the storage, and so
// is the time it takes: the recursion over strata four at a time, its
// instructions the same, took a sixth longer in a program whose heap had
// put its rows 16 bytes off a line. The block comes from the plain
// operator new, with room to move to the next line and to keep the
// block's start just before it, so that whatever counts or refuses the
// program's memory sees it as any other.
inline constexpr std::size_t kCacheLine = 64;
// The bytes a block takes beyond its values.
inline constexpr std::size_t kLineAlignedSlack = kCacheLine + sizeof(void*);

template <typename T>
struct LineAlignedAllocator {
  using value_type = T;

  LineAlignedAllocator() = default;
  template <typename U>
  explicit LineAlignedAllocator(const LineAlignedAllocator<U>& /*other*/) noexcept {}

  T* allocate(std::size_t count) {
    if (count > (SIZE_MAX - kLineAlignedSlack) / sizeof(T)) throw std::bad_array_new_length();
    auto* const block = static_cast<std::byte*>(::operator new(count * sizeof(T) + kLineAlignedSlack));
    const auto past = (reinterpret_cast<std::uintptr_t>(block) + sizeof(void*)) % kCacheLine;
    std::byte* const start = block + sizeof(void*) + (past == 0 ? 0 : kCacheLine - past);
    std::memcpy(start - sizeof(void*), &block, sizeof block);
    return reinterpret_cast<T*>(start);
  }
  void deallocate(T* storage, std::size_t /*count*/) noexcept {
    std::byte* block = nullptr;
    std::memcpy(&block, reinterpret_cast<std::byte*>(storage) - sizeof block, sizeof block);
    ::operator delete(block);
  }
  friend bool operator==(const LineAlignedAllocator& /*a*/, const LineAlignedAllocator& /*b*/) { return true; }
};

template <typename T>
using LineAlignedVector = std::vector<T, LineAlignedAllocator<T>>;

// Whether code for four lanes may run: tests turn it off to run, on any
// processor, what a processor without them runs.
inline bool& fourLanesAllowed() {
  static bool allowed = true;
  return allowed;
}

// Whether the processor has the 256-bit registers of four lanes and their
// whole-register integer operations (AVX2), so that code compiled for them
// (marked PELLUCIDA_FOUR_LANES) may run, and it is allowed.
#if defined(__x86_64__) || defined(__i386__)
#define PELLUCIDA_FOUR_LANES [[gnu::target("avx2")]]
inline bool fourLanesAvailable() {
  static const bool present = processorHasWideVectors();
  return present && fourLanesAllowed();
}
#else
#define PELLUCIDA_FOUR_LANES
inline bool fourLanesAvailable() { return false; }
#endif

}  // namespace pellucida::lanes
