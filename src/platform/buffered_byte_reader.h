// Reading a byte source a buffer at a time, for the parsers that take
// their input a byte or a few bytes at a time (record files, batch files).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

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
    return buffer_.at(position_++);
  }
  // Moves the next `count` bytes to `destination` (nullptr: discards them);
  // false when the data ends first.
  bool readBytes(std::uint8_t* destination, std::size_t count);
  // Back to the first byte; false when the source cannot go back.
  bool rewind();

 private:
  bool fill();

  std::unique_ptr<ByteSource> source_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t length_ = 0;
  std::size_t position_ = 0;
  bool ended_ = false;
};

}  // namespace pellucida
