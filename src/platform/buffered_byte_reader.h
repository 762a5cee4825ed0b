// Reading a byte source a buffer at a time, for the parsers that take
// their input a byte or a few bytes at a time (record files, batch files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_io.h"

namespace pellucida {

class BufferedByteReader {
 public:
  // A missing source reads as empty data that cannot be rewound.
  explicit BufferedByteReader(std::unique_ptr<ByteSource> source);

  // The next byte, or -1 at the end of the data. Once the end has been
  // met, the source is not asked again until a rewind.
  int readByte() {
    if (position_ == length_ && !fill()) return -1;
    return buffer_[position_++];
  }
  // Moves the next `count` bytes to `destination` (nullptr: discards them);
  // false when the data ends first.
  bool readBytes(std::uint8_t* destination, std::size_t count);
  // The next bytes, at least `wanted` of them (at most kPeekLimit) unless
  // the data ends first, without taking them: a parser reads what it needs
  // from them in place and then skips it.
  std::span<const std::uint8_t> peek(std::size_t wanted);
  // Takes `count` bytes of those that peek() returned.
  void skip(std::size_t count) { position_ += count; }
  // Back to the first byte; false when the source cannot go back.
  bool rewind();
  // The bytes taken since the first byte.
  std::uint64_t taken() const { return before_ + position_; }
  // Once the data have ended early because a read of the source failed:
  // the system's reason. Nothing before, at the true end, and after a
  // rewind.
  const std::optional<std::string>& failure() const { return failure_; }
  // The source itself, for what asks it more than its bytes; nullptr when
  // there is none.
  ByteSource* source() const { return source_.get(); }

  static constexpr std::size_t kPeekLimit = 4096;

 private:
  bool fill();
  // The source has given 0 bytes: the data end here, at their end or at a
  // read that failed.
  void end();

  std::unique_ptr<ByteSource> source_;
  // Large enough that a file of a hundred thousand records is read in a
  // few dozen calls of the system.
  std::vector<std::uint8_t> buffer_;
  std::size_t length_ = 0;
  std::size_t position_ = 0;
  std::uint64_t before_ = 0;  // the bytes taken before the buffer's first
  bool ended_ = false;
  std::optional<std::string> failure_;
};

}  // namespace pellucida
