#include "datafile/record_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pellucida {

namespace {

constexpr int kFileMark = 0x4B;
constexpr int kFullBlock = 0x81;
constexpr int kEndMark = 0x82;
constexpr std::size_t kFullBlockLength = 128;

}  // namespace

UnformattedRecordFile::UnformattedRecordFile(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}

bool UnformattedRecordFile::fill() {
  bufferPosition_ = 0;
  bufferLength_ = source_ ? source_->read(buffer_.data(), buffer_.size()) : 0;
  return bufferLength_ > 0;
}

int UnformattedRecordFile::readByte() {
  if (bufferPosition_ == bufferLength_ && !fill()) return -1;
  return buffer_.at(bufferPosition_++);
}

bool UnformattedRecordFile::transfer(std::uint8_t* destination, std::size_t count) {
  while (count > 0) {
    if (bufferPosition_ == bufferLength_ && !fill()) return false;
    const std::size_t n = std::min(count, bufferLength_ - bufferPosition_);
    if (destination != nullptr) {
      std::memcpy(destination, buffer_.data() + bufferPosition_, n);
      destination += n;
    }
    bufferPosition_ += n;
    count -= n;
  }
  return true;
}

RecordStatus UnformattedRecordFile::readRecord(std::span<const RecordItem> items) {
  if (halted_ != RecordStatus::Ok) return halted_;
  const auto halt = [this](RecordStatus status) {
    halted_ = status;
    return status;
  };

  if (markPending_) {
    const int mark = readByte();
    if (mark < 0) return halt(RecordStatus::EndOfFile);
    if (mark != kFileMark) return halt(RecordStatus::Malformed);
    markPending_ = false;
  }

  std::size_t item = 0;
  std::size_t itemFilled = 0;
  for (;;) {
    const int length = readByte();
    if (length < 0 || length == kEndMark) return halt(RecordStatus::EndOfFile);
    // Length bytes above the end mark never occur in this layout.
    if (length > kEndMark) return halt(RecordStatus::Malformed);

    std::size_t blockLeft = length == kFullBlock ? kFullBlockLength : static_cast<std::size_t>(length);
    while (blockLeft > 0) {
      while (item < items.size() && itemFilled == items[item].count) {
        ++item;
        itemFilled = 0;
      }
      if (item == items.size()) {
        if (!transfer(nullptr, blockLeft)) return halt(RecordStatus::EndOfFile);
        break;
      }
      const RecordItem& current = items[item];
      const std::size_t n = std::min(blockLeft, current.count - itemFilled);
      if (!transfer(current.destination + itemFilled, n)) return halt(RecordStatus::EndOfFile);
      itemFilled += n;
      blockLeft -= n;
    }

    const int trailing = readByte();
    if (trailing < 0) return halt(RecordStatus::EndOfFile);
    if (trailing != length) return halt(RecordStatus::Malformed);
    if (length != kFullBlock) break;
  }

  while (item < items.size() && itemFilled == items[item].count) {
    ++item;
    itemFilled = 0;
  }
  if (item < items.size()) return halt(RecordStatus::Malformed);
  return RecordStatus::Ok;
}

void UnformattedRecordFile::rewindRecords() {
  bufferLength_ = 0;
  bufferPosition_ = 0;
  markPending_ = true;
  halted_ = (source_ && source_->rewind()) ? RecordStatus::Ok : RecordStatus::Malformed;
}

}  // namespace pellucida
