/*
 * Splits a byte source into numbered lines. Bytes are read in buffered chunks, and lines are held
 * in a lookahead queue so that callers can look ahead before taking one. take removes the front of
 * the queue, so it expects a line that peek has already read.
 */
#include "results/line_stream.h"

#include <utility>

namespace pellucida {

const TextLine* LineStream::peek(std::size_t ahead) {
  // Lines are read until the queue reaches index ahead. At the end of input this returns null but
  // keeps the lines already queued.
  while (ahead_.size() <= ahead) {
    TextLine line;
    if (!readLine(line)) return nullptr;
    ahead_.push_back(std::move(line));
  }
  return &ahead_.at(ahead);
}

TextLine LineStream::take() {
  TextLine line = std::move(ahead_.front());
  ahead_.pop_front();
  return line;
}

bool LineStream::nextByte(std::uint8_t& byte) {
  if (at_ == have_) {
    // After one read returns no bytes, the source is not read again.
    if (exhausted_) return false;
    have_ = source_.read(buffer_.data(), buffer_.size());
    at_ = 0;
    if (have_ == 0) {
      exhausted_ = true;
      return false;
    }
  }
  byte = buffer_.at(at_++);
  return true;
}

bool LineStream::readLine(TextLine& line) {
  std::uint8_t byte = 0;
  std::uint8_t last = 0;
  bool any = false;
  while (nextByte(byte)) {
    any = true;
    // The newline ends the line and is not kept. A last line without one has ended left false.
    if (byte == '\n') {
      line.ended = true;
      break;
    }
    last = byte;
    // Text is kept up to kKeptLineLength bytes. Any bytes past that are dropped and mark the line
    // overlong.
    if (line.text.size() < kKeptLineLength) {
      line.text.push_back(static_cast<char>(byte));
    } else {
      line.overlong = true;
    }
  }
  // Input that ends just after a newline yields no extra empty line.
  if (!any) return false;
  // A carriage return before the newline is dropped only when the whole line was kept. On an
  // overlong line, the last kept byte is not that return.
  if (line.ended && last == '\r' && !line.overlong) line.text.pop_back();
  // Lines are numbered from 1 across the whole input, in the order they are read.
  line.number = ++count_;
  return true;
}

}  // namespace pellucida
