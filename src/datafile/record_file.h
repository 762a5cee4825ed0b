// The block layer of .SYS files: logical records of raw bytes packed into
// blocks with leading and trailing length bytes, after a file mark.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/byte_io.h"

namespace pellucida {

enum class RecordStatus { Ok, EndOfFile, Malformed };

// One destination of a read: `count` bytes (at least 1) go to `destination`.
struct RecordItem {
  std::uint8_t* destination = nullptr;
  std::size_t count = 0;
};

class UnformattedRecordFile {
 public:
  explicit UnformattedRecordFile(std::unique_ptr<ByteSource> source);

  // Reads the next logical record into the items, in order, and skips the
  // rest of the record.
  RecordStatus readRecord(std::span<const RecordItem> items);
  // Back to the first byte; the next read verifies the file mark again.
  void rewindRecords();

 private:
  int readByte();  // next byte, or -1 at the physical end
  bool fill();
  // Moves `count` bytes to `destination` (nullptr: discards them); false
  // when the data ends first.
  bool transfer(std::uint8_t* destination, std::size_t count);

  std::unique_ptr<ByteSource> source_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t bufferLength_ = 0;
  std::size_t bufferPosition_ = 0;
  bool markPending_ = true;
  // Once a read has not returned Ok, the position is lost: every later read
  // repeats that result until the next rewind.
  RecordStatus halted_ = RecordStatus::Ok;
};

}  // namespace pellucida
