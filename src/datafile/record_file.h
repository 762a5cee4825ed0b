// The block layer of .SYS files: logical records of raw bytes packed into
// blocks with leading and trailing length bytes, after a file mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/buffered_byte_reader.h"
#include "platform/byte_io.h"

namespace pellucida {

enum class RecordStatus { Ok, EndOfFile, Malformed };

// Why reading stopped short of the end of the file's data.
enum class RecordFault {
  None,  // at the end mark, with nothing after it but end-of-file padding
  // A wrong file mark, length bytes that disagree or do not occur in the
  // layout, a record shorter than its items.
  Malformed,
  CutShort,      // the data end inside a record, or where the next record or the end mark should stand
  AfterEndMark,  // bytes other than padding follow the end mark
  ReadFailed,    // the system could not read the file (failure() tells why)
};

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

  // The bytes taken from the first byte of the file: where the next record
  // begins after a read that returned Ok.
  std::uint64_t position() const { return bytes_.taken(); }
  // The length of the file, when its source knows it.
  std::optional<std::uint64_t> size() const;
  // Which file of the system it is, when its source is one.
  std::optional<FileIdentity> identity() const;
  // A reader of its own over `length` bytes of this file from `offset`,
  // where a record begins (no file mark stands there), which may be read on
  // another thread while this file lives; nothing when the file cannot be
  // read by place.
  std::unique_ptr<UnformattedRecordFile> part(std::uint64_t offset, std::uint64_t length) const;

  // Whether reading has stopped at a fault of the file rather than at its
  // end mark, and which. Every writer of the layout ends a file with the
  // end mark, so a file without it has lost its end. Nor does anything
  // follow the mark: bytes after it are a length byte overwritten by the
  // mark, or a second file appended, whose records would be left unread.
  // Only the padding that old transfers and DOS copies add after the last
  // byte (end-of-file marks 0x1A, and NULs) may follow it, as they may
  // follow the last line of a batch file.
  RecordFault fault() const { return fault_; }
  bool damaged() const { return fault_ != RecordFault::None; }
  // When reading stopped at a read that failed: the system's reason.
  std::optional<std::string> failure() const {
    return fault_ == RecordFault::ReadFailed ? bytes_.failure() : std::nullopt;
  }

 private:
  // Reads the next record where it lies when it is one block whole in the
  // reader's buffer, as nearly every record of a file of few variables:
  // `bytes` then points at its first `count` bytes (valid until the next
  // read), and the result is Ok, or Malformed when the record is shorter.
  // Otherwise nothing is read and nothing returned.
  std::optional<RecordStatus> readRecordInPlace(std::size_t count, const std::uint8_t*& bytes);

  struct AtRecord {};
  UnformattedRecordFile(std::unique_ptr<ByteSource> source, AtRecord);

  // Reads what follows the end mark: the end of the data, or padding up to
  // it, is the end of the file; anything else is damage.
  RecordStatus endMark();
  // The data have ended before the end mark: cut short, or a read failed.
  RecordStatus cut();
  RecordStatus halt(RecordStatus status, RecordFault fault);

  BufferedByteReader bytes_;
  bool markPending_ = true;
  // Once a read has not returned Ok, the position is lost: every later read
  // repeats that result until the next rewind.
  RecordStatus halted_ = RecordStatus::Ok;
  RecordFault fault_ = RecordFault::None;
};

}  // namespace pellucida
