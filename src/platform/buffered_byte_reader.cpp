#include "platform/buffered_byte_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pellucida {

BufferedByteReader::BufferedByteReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}

bool BufferedByteReader::fill() {
  position_ = 0;
  length_ = 0;
  if (ended_ || !source_) return false;
  length_ = source_->read(buffer_.data(), buffer_.size());
  ended_ = length_ == 0;
  return !ended_;
}

bool BufferedByteReader::readBytes(std::uint8_t* destination, std::size_t count) {
  while (count > 0) {
    if (position_ == length_ && !fill()) return false;
    const std::size_t n = std::min(count, length_ - position_);
    if (destination != nullptr) {
      std::memcpy(destination, buffer_.data() + position_, n);
      destination += n;
    }
    position_ += n;
    count -= n;
  }
  return true;
}

bool BufferedByteReader::rewind() {
  length_ = 0;
  position_ = 0;
  ended_ = false;
  return source_ && source_->rewind();
}

}  // namespace pellucida
