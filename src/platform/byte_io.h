// The small byte interfaces through which everything outside the platform
// layer reads and writes: parsers read a ByteSource (a file or memory), and
// destinations write to a ByteSink (the console, a file, the print spooler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellucida {

// Which file an open file or a name is, whatever the names and links that
// lead to it: its device (volume) and its number there.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `count` bytes into `buffer`; returns how many were read,
  // 0 at the end of the data or when the read failed, which failure() then
  // tells.
  virtual std::size_t read(std::uint8_t* buffer, std::size_t count) = 0;
  // After a read that returned 0: the system's reason when the read failed
  // (an input/output error) rather than met the end of the data; nothing
  // at the end.
  virtual std::optional<std::string> failure() const { return std::nullopt; }
  // The file the bytes come from; nothing for data that are no file.
  virtual std::optional<FileIdentity> identity() const { return std::nullopt; }
  // Goes back to the first byte; false if that is impossible.
  virtual bool rewind() = 0;
  // The length of the data, when the source knows it.
  virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
  // A source of its own over `length` bytes of the data from `offset`
  // (fewer where the data end first), read by place, so that several parts
  // may be read at once on threads of their own while this source lives.
  // Nothing when the data cannot be read by place (a pipe, a device).
  virtual std::unique_ptr<ByteSource> part(std::uint64_t /*offset*/, std::uint64_t /*length*/) { return nullptr; }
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
  std::optional<std::uint64_t> size() const override { return bytes_.size(); }
  std::unique_ptr<ByteSource> part(std::uint64_t offset, std::uint64_t length) override;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// A sink keeps its first failure: once some of what was written has not
// reached its place (a full disk, a closed pipe, a print job refused), it
// says so for good, and what is written after is dropped.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
  // Pushes what was written to its final place (the file, the spooler).
  virtual void flush() {}
  // Ends the output: pushes what is left and closes the file or ends the
  // print job, whose own failure failed() then tells too. Nothing is
  // written after it.
  virtual void close() { flush(); }
  virtual bool failed() const { return false; }
  // Gives up the output where the sink writes beside its final place: a
  // results file that has not yet taken the place of the old file is
  // removed, and the old file stays as it was. Nothing is written after it.
  virtual void discard() {}
};

// The bytes that a sink of the system gathers and hands on in large
// pieces, a call of the system each: when 64 KiB have gathered, on flush
// and at the close. It keeps the first failure and hands nothing on after
// it. The files, the consoles and the print jobs of every system share it,
// each with its own way of handing bytes on.
class GatheredBytes {
 public:
  // `handOn` passes bytes to the system; false when not all of them got there.
  explicit GatheredBytes(std::function<bool(std::string_view)> handOn) : handOn_(std::move(handOn)) {}
  void add(std::string_view bytes);
  // Hands on what has gathered.
  void deliver();
  // A failure met outside the hand-on (closing the file, ending the job).
  void fail();
  bool failed() const { return failed_; }

 private:
  std::function<bool(std::string_view)> handOn_;
  std::string pending_;
  bool failed_ = false;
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
