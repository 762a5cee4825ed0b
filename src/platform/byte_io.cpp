/*
 * MemoryByteSource serves its bytes from a cursor, and GatheredBytes holds added bytes until 64
 * KiB gather or deliver is called, then passes them to the hand-on function, which is never called
 * again after its first false.
 */
#include "platform/byte_io.h"

#include <algorithm>
#include <cstring>

namespace pellucida {

namespace {

constexpr std::size_t kLargePiece = 65536;

}  // namespace

// A copy of the stretch: memory sources serve tests and fuzzers, whose data
// are small.
std::unique_ptr<ByteSource> MemoryByteSource::part(std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t from = std::min<std::uint64_t>(offset, bytes_.size());
  // Both are clamped: an offset of 10 into 6 bytes gives an empty part, not a read past the end.
  const std::uint64_t count = std::min<std::uint64_t>(length, bytes_.size() - from);
  return std::make_unique<MemoryByteSource>(bytes_.data() + from, static_cast<std::size_t>(count));
}

std::size_t MemoryByteSource::read(std::uint8_t* buffer, std::size_t count) {
  const std::size_t available = bytes_.size() - position_;
  const std::size_t n = std::min(count, available);
  if (n > 0) {
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
  }
  return n;
}

void GatheredBytes::add(std::string_view bytes) {
  if (failed_) return;
  pending_.append(bytes);
  if (pending_.size() >= kLargePiece) deliver();
}

void GatheredBytes::deliver() {
  if (!failed_ && !pending_.empty() && !handOn_(pending_)) failed_ = true;
  pending_.clear();
}

void GatheredBytes::fail() {
  failed_ = true;
  pending_.clear();
}

}  // namespace pellucida
