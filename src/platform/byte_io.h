// The small byte interfaces through which everything outside the platform
// layer reads and writes: parsers read a ByteSource (a file or memory), and
// destinations write to a ByteSink (the console, a file, the print spooler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellucida {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `count` bytes into `buffer`; returns how many were read,
  // 0 only at the end of the data (or on a read error).
  virtual std::size_t read(std::uint8_t* buffer, std::size_t count) = 0;
  // Goes back to the first byte; false if that is impossible.
  virtual bool rewind() = 0;
};

// A byte source over bytes held in memory (tests and fuzzers).
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  MemoryByteSource(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
  explicit MemoryByteSource(std::string_view text) : bytes_(text.begin(), text.end()) {}

  std::size_t read(std::uint8_t* buffer, std::size_t count) override;
  bool rewind() override {
    position_ = 0;
    return true;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
  // Pushes what was written to its final place (the file, the spooler).
  virtual void flush() {}
};

// A byte sink that keeps everything written to it (tests).
class StringByteSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override { text_.append(bytes); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace pellucida
