// The lines of a results file or a saved screen, read from a byte source as
// they are needed, with a few of them looked at ahead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/byte_io.h"

namespace pellucida {

struct TextLine {
  int number = 0;  // from 1
  std::string text;
  bool ended = false;     // by a line feed (a CR before it is removed)
  bool overlong = false;  // longer than what is kept of it
};

class LineStream {
 public:
  // No line of results is longer than 80 characters; of longer lines (a
  // saved screen may hold them) only the start is kept, which is enough to
  // tell that they are no results.
  static constexpr std::size_t kKeptLineLength = 256;

  explicit LineStream(ByteSource& source) : source_(source) {}

  // The line `ahead` places after the next one; nothing past the end.
  const TextLine* peek(std::size_t ahead);
  // The caller has seen with peek(0) that a line is there.
  TextLine& front() { return ahead_.front(); }
  TextLine take();
  // The number of the last line read so far.
  int lastNumber() const { return count_; }

 private:
  bool nextByte(std::uint8_t& byte);
  bool readLine(TextLine& line);

  ByteSource& source_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t have_ = 0;
  std::size_t at_ = 0;
  bool exhausted_ = false;
  std::deque<TextLine> ahead_;
  int count_ = 0;
};

}  // namespace pellucida
