// Replacement operator new and delete that count the bytes they hold. Each
// block carries its size in a header of one maximal alignment.
#include "robustness/live_heap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace pellucida::testing {
namespace {

// Counts the bytes the program has asked for and not yet returned, headers excluded; peak is the
// highest count reached since the last reset.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
// Zero means no limit; otherwise any request of at least this many bytes fails, e.g. with 4096
// set, a 5000-byte new throws std::bad_alloc while a 100-byte one succeeds.
std::atomic<std::size_t> refusedFrom{0};
// The header fills a whole max_align_t slot so that the pointer handed back keeps malloc's
// alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
  const std::size_t refused = refusedFrom.load();
  if (refused != 0 && size >= refused) return nullptr;
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  const std::size_t now = live.fetch_add(size) + size;
  std::size_t seen = peak.load();
  // On failure compare_exchange_weak reloads seen, so the loop stops once peak is at least now,
  // even while other threads raise it.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void release(void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  live.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

std::size_t liveHeapBytes() { return live.load(); }
std::size_t peakHeapBytes() { return peak.load(); }
// Starting peak at the live count makes peakHeapBytes() minus an earlier liveHeapBytes() the
// growth during the measured run.
void resetHeapPeak() { peak.store(live.load()); }
void refuseBlocksFrom(std::size_t bytes) { refusedFrom.store(bytes); }

}  // namespace pellucida::testing

void* operator new(std::size_t size) {
  void* pointer = pellucida::testing::allocate(size);
  // The throwing form turns a refused or failed block into bad_alloc; the nothrow forms below
  // return nullptr as is.
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return pellucida::testing::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return pellucida::testing::allocate(size); }
void operator delete(void* pointer) noexcept { pellucida::testing::release(pointer); }
void operator delete[](void* pointer) noexcept { pellucida::testing::release(pointer); }
// The extra argument is ignored, since the header already holds the size.
void operator delete(void* pointer, std::size_t) noexcept { pellucida::testing::release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { pellucida::testing::release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { pellucida::testing::release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { pellucida::testing::release(pointer); }
