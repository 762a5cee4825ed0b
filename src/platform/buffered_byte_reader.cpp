/*
 * Reads a ByteSource through one 64 KiB buffer: readByte and readBytes refill it whole once it is
 * used up, while peek slides the unread bytes to the front and tops the buffer up in place. The
 * bytes taken so far are before_ plus position_; end() marks where the data stop, with the
 * source's failure, and rewind clears all of it.
 */
#include "platform/buffered_byte_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pellucida {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}  // namespace

BufferedByteReader::BufferedByteReader(std::unique_ptr<ByteSource> source)
    : source_(std::move(source)), buffer_(kBufferSize) {}

bool BufferedByteReader::fill() {
  // Counting the whole old buffer as taken keeps taken() right across refills.
  before_ += length_;
  position_ = 0;
  length_ = 0;
  if (ended_ || !source_) return false;
  length_ = source_->read(buffer_.data(), buffer_.size());
  if (length_ == 0) end();
  return !ended_;
}

void BufferedByteReader::end() {
  ended_ = true;
  failure_ = source_->failure();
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

std::span<const std::uint8_t> BufferedByteReader::peek(std::size_t wanted) {
  wanted = std::min(wanted, kPeekLimit);
  if (length_ - position_ < wanted && !ended_ && source_) {
    // The unread bytes move to the front, and the source fills the rest.
    std::memmove(buffer_.data(), buffer_.data() + position_, length_ - position_);
    before_ += position_;
    length_ -= position_;
    position_ = 0;
    // Each read fills all the free room, and with at most kPeekLimit wanted the 64 KiB buffer
    // always has room left.
    while (length_ < wanted) {
      const std::size_t got = source_->read(buffer_.data() + length_, buffer_.size() - length_);
      if (got == 0) {
        end();
        break;
      }
      length_ += got;
    }
  }
  return {buffer_.data() + position_, length_ - position_};
}

bool BufferedByteReader::rewind() {
  before_ = 0;
  length_ = 0;
  position_ = 0;
  ended_ = false;
  failure_.reset();
  return source_ && source_->rewind();
}

}  // namespace pellucida
