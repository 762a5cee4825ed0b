/*
 * Reads the records of an unformatted file in the .SYS layout. The layout holds an optional file
 * mark at the head, then each record as blocks framed by the same length byte before and after. A
 * full-block length means more blocks follow, and the end-mark length closes the file. readRecord
 * scatters a record's bytes into the caller's items, first trying a one-block path straight from
 * the reader's buffer. The first fault is stored in halted_ and fault_, and every later read
 * returns it until rewindRecords starts again.
 */
#include "datafile/record_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "datafile/sys_layout.h"

namespace pellucida {

UnformattedRecordFile::UnformattedRecordFile(std::unique_ptr<ByteSource> source) : bytes_(std::move(source)) {}

// A part starts at a record and not at the file's head, so no file mark is expected before it.
UnformattedRecordFile::UnformattedRecordFile(std::unique_ptr<ByteSource> source, AtRecord)
    : bytes_(std::move(source)), markPending_(false) {}

std::optional<std::uint64_t> UnformattedRecordFile::size() const {
  if (bytes_.source() == nullptr) return std::nullopt;
  return bytes_.source()->size();
}

std::optional<FileIdentity> UnformattedRecordFile::identity() const {
  if (bytes_.source() == nullptr) return std::nullopt;
  return bytes_.source()->identity();
}

std::unique_ptr<UnformattedRecordFile> UnformattedRecordFile::part(std::uint64_t offset, std::uint64_t length) const {
  if (bytes_.source() == nullptr) return nullptr;
  std::unique_ptr<ByteSource> piece = bytes_.source()->part(offset, length);
  if (piece == nullptr) return nullptr;
  return std::unique_ptr<UnformattedRecordFile>(new UnformattedRecordFile(std::move(piece), AtRecord{}));
}

RecordStatus UnformattedRecordFile::halt(RecordStatus status, RecordFault fault) {
  halted_ = status;
  fault_ = fault;
  return status;
}

RecordStatus UnformattedRecordFile::cut() {
  // Bytes that run out inside a record give CutShort, or ReadFailed when the byte read itself
  // failed.
  return halt(RecordStatus::EndOfFile, bytes_.failure() ? RecordFault::ReadFailed : RecordFault::CutShort);
}

RecordStatus UnformattedRecordFile::endMark() {
  for (;;) {
    const int byte = bytes_.readByte();
    if (byte < 0) {
      return halt(RecordStatus::EndOfFile, bytes_.failure() ? RecordFault::ReadFailed : RecordFault::None);
    }
    // After the end mark, only padding bytes and zeros may follow, up to the end. Any other byte
    // is a fault.
    if (byte != kSysEndOfFilePadding && byte != 0) return halt(RecordStatus::Malformed, RecordFault::AfterEndMark);
  }
}

RecordStatus UnformattedRecordFile::readRecord(std::span<const RecordItem> items) {
  // Once a fault is stored, every call returns it without reading.
  if (halted_ != RecordStatus::Ok) return halted_;
  const auto malformed = [this] { return halt(RecordStatus::Malformed, RecordFault::Malformed); };

  // The file mark is checked once, before the first record.
  if (markPending_) {
    const int mark = bytes_.readByte();
    if (mark < 0) return cut();
    if (mark != kSysFileMark) return malformed();
    markPending_ = false;
  }

  // A record of one block, whole in the reader's buffer: the items are
  // copied from it in place. Anything else takes the general way below,
  // which also finds every fault.
  std::size_t total = 0;
  for (const RecordItem& current : items) total += current.count;
  const std::uint8_t* bytes = nullptr;
  if (const std::optional<RecordStatus> status = readRecordInPlace(total, bytes)) {
    if (*status == RecordStatus::Ok) {
      for (const RecordItem& current : items) {
        // Items are filled in turn from consecutive bytes, and an item with a count of 0 takes
        // none.
        if (current.count > 0) std::memcpy(current.destination, bytes, current.count);
        bytes += current.count;
      }
    }
    return *status;
  }

  std::size_t item = 0;
  std::size_t itemFilled = 0;
  for (;;) {
    const int length = bytes_.readByte();
    if (length < 0) return cut();
    if (length == kSysEndMark) return endMark();
    // Length bytes above the end mark never occur in this layout.
    if (length > kSysEndMark) return malformed();

    // A full-block length stands for kSysBlockLength data bytes and means the record goes on in a
    // further block. Any smaller length marks the record's last block.
    std::size_t blockLeft = length == kSysFullBlock ? kSysBlockLength : static_cast<std::size_t>(length);
    while (blockLeft > 0) {
      // Items already full are passed over, including those with a count of 0.
      while (item < items.size() && itemFilled == items[item].count) {
        ++item;
        itemFilled = 0;
      }
      if (item == items.size()) {
        // Bytes beyond what the items want are read and dropped: a record may be longer than
        // asked, but not shorter.
        if (!bytes_.readBytes(nullptr, blockLeft)) return cut();
        break;
      }
      const RecordItem& current = items[item];
      const std::size_t n = std::min(blockLeft, current.count - itemFilled);
      if (!bytes_.readBytes(current.destination + itemFilled, n)) return cut();
      itemFilled += n;
      blockLeft -= n;
    }

    const int trailing = bytes_.readByte();
    if (trailing < 0) return cut();
    // The length byte after the data must repeat the one before it.
    if (trailing != length) return malformed();
    if (length != kSysFullBlock) break;
  }

  while (item < items.size() && itemFilled == items[item].count) {
    ++item;
    itemFilled = 0;
  }
  // Items still unfilled when the last block ended mean the record was shorter than the items
  // need.
  if (item < items.size()) return malformed();
  return RecordStatus::Ok;
}

std::optional<RecordStatus> UnformattedRecordFile::readRecordInPlace(std::size_t count, const std::uint8_t*& bytes) {
  // The fast path is taken only when no fault is stored and no file mark is still to be read.
  if (halted_ != RecordStatus::Ok || markPending_) return std::nullopt;
  // The length byte, the data, and the same length byte after them.
  const std::span<const std::uint8_t> ahead = bytes_.peek(kSysBlockLength + 2);
  // A full block, or any length byte at or above it, is left to the general way.
  if (ahead.empty() || ahead[0] >= kSysFullBlock) return std::nullopt;
  const std::size_t length = ahead[0];
  // Too few bytes in the buffer, or a trailing length that does not match, leaves the fault
  // finding to the general way.
  if (ahead.size() < length + 2 || ahead[length + 1] != length) return std::nullopt;
  // A single-block record shorter than the items need is a fault, stored like any other.
  if (count > length) return halt(RecordStatus::Malformed, RecordFault::Malformed);
  // The pointer points into the reader's buffer, and readRecord copies from it straight away.
  bytes = ahead.data() + 1;
  bytes_.skip(length + 2);
  return RecordStatus::Ok;
}

void UnformattedRecordFile::rewindRecords() {
  markPending_ = true;
  const bool rewound = bytes_.rewind();
  // A source that cannot go back to its start leaves the file halted as Malformed.
  halted_ = rewound ? RecordStatus::Ok : RecordStatus::Malformed;
  fault_ = rewound ? RecordFault::None : RecordFault::Malformed;
}

}  // namespace pellucida
