#include "platform/byte_io.h"

#include <algorithm>
#include <cstring>

namespace pellucida {

std::size_t MemoryByteSource::read(std::uint8_t* buffer, std::size_t count) {
  const std::size_t available = bytes_.size() - position_;
  const std::size_t n = std::min(count, available);
  if (n > 0) {
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
  }
  return n;
}

}  // namespace pellucida
