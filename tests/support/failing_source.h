// A byte source whose reads fail part of the way through, as a disk with a
// bad sector or a network share that goes away: the bytes before that
// point arrive, then every read fails with the system's reason, until a
// rewind starts over (and fails at the same point again).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/byte_io.h"

namespace pellucida::testing {

class FailingByteSource final : public ByteSource {
 public:
  FailingByteSource(std::string_view bytes, std::size_t readable, std::string reason = "Input/output error")
      : bytes_(bytes), readable_(std::min(readable, bytes.size())), reason_(std::move(reason)) {}

  std::size_t read(std::uint8_t* buffer, std::size_t count) override {
    const std::size_t n = std::min(count, readable_ - position_);
    failed_ = n == 0 && count > 0;
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  std::optional<std::string> failure() const override {
    if (!failed_) return std::nullopt;
    return reason_;
  }
  bool rewind() override {
    position_ = 0;
    failed_ = false;
    return true;
  }

 private:
  std::string bytes_;
  std::size_t readable_;  // the bytes before the failure
  std::string reason_;
  std::size_t position_ = 0;
  bool failed_ = false;
};

}  // namespace pellucida::testing
