#include "platform/buffered_byte_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "support/failing_source.h"

namespace pellucida {
namespace {

// Hands out at most `step` bytes per read and counts the reads, so that a
// test sees every refill and whether the source is asked after its end.
class CountingSource final : public ByteSource {
 public:
  CountingSource(std::vector<std::uint8_t> bytes, std::size_t step, int& reads)
      : inner_(std::move(bytes)), step_(step), reads_(reads) {}
  std::size_t read(std::uint8_t* buffer, std::size_t count) override {
    ++reads_;
    return inner_.read(buffer, std::min(count, step_));
  }
  bool rewind() override { return inner_.rewind(); }

 private:
  MemoryByteSource inner_;
  std::size_t step_;
  int& reads_;
};

std::vector<std::uint8_t> countingUp(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
  return bytes;
}

TEST(BufferedByteReader, BytesAndRunsAcrossRefillsThenAnEndThatHolds) {
  int reads = 0;
  BufferedByteReader reader(std::make_unique<CountingSource>(countingUp(10), 3, reads));
  EXPECT_EQ(reader.readByte(), 1);
  std::array<std::uint8_t, 4> run{};
  ASSERT_TRUE(reader.readBytes(run.data(), run.size()));  // 2 to 5, over a refill
  EXPECT_EQ(run, (std::array<std::uint8_t, 4>{2, 3, 4, 5}));
  ASSERT_TRUE(reader.readBytes(nullptr, 3));  // 6 to 8 discarded
  EXPECT_EQ(reader.readByte(), 9);
  EXPECT_FALSE(reader.readBytes(run.data(), 2));  // only 10 is left
  const int readsAtTheEnd = reads;
  EXPECT_EQ(reader.readByte(), -1);
  EXPECT_FALSE(reader.readBytes(nullptr, 1));
  EXPECT_EQ(reads, readsAtTheEnd) << "the source was asked again after its end";

  ASSERT_TRUE(reader.rewind());
  EXPECT_EQ(reader.readByte(), 1);
}

TEST(BufferedByteReader, PeekGathersBytesOverRefillsWithoutTakingThem) {
  int reads = 0;
  BufferedByteReader reader(std::make_unique<CountingSource>(countingUp(10), 3, reads));
  EXPECT_EQ(reader.readByte(), 1);
  const std::span<const std::uint8_t> ahead = reader.peek(5);  // 2 and 3 buffered, the rest read
  ASSERT_GE(ahead.size(), 5U);
  EXPECT_EQ(std::vector<std::uint8_t>(ahead.begin(), ahead.begin() + 5), (std::vector<std::uint8_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(reader.readByte(), 2);  // nothing was taken
  reader.skip(2);                   // 3 and 4
  EXPECT_EQ(reader.readByte(), 5);
  // Near the end, peek gives what is left and the end holds.
  const std::span<const std::uint8_t> rest = reader.peek(8);
  EXPECT_EQ(std::vector<std::uint8_t>(rest.begin(), rest.end()), (std::vector<std::uint8_t>{6, 7, 8, 9, 10}));
  const int readsAtTheEnd = reads;
  reader.skip(rest.size());
  EXPECT_TRUE(reader.peek(1).empty());
  EXPECT_EQ(reader.readByte(), -1);
  EXPECT_EQ(reads, readsAtTheEnd) << "the source was asked again after its end";
  ASSERT_TRUE(reader.rewind());
  EXPECT_EQ(reader.peek(2).front(), 1);
}

// A read that fails ends the data as the end does, but keeps the system's
// reason, by readByte and by peek alike, until a rewind.
TEST(BufferedByteReader, AReadThatFailsEndsTheDataWithItsReason) {
  const std::string bytes = "0123456789";
  BufferedByteReader reader(std::make_unique<testing::FailingByteSource>(bytes, 4, "No such device"));
  EXPECT_TRUE(reader.readBytes(nullptr, 4));
  EXPECT_EQ(reader.failure(), std::nullopt);
  EXPECT_EQ(reader.readByte(), -1);
  EXPECT_EQ(reader.failure(), "No such device");
  ASSERT_TRUE(reader.rewind());
  EXPECT_EQ(reader.failure(), std::nullopt);
  EXPECT_EQ(reader.peek(8).size(), 4U);
  EXPECT_EQ(reader.failure(), "No such device");

  // At the true end there is no reason.
  BufferedByteReader whole(std::make_unique<MemoryByteSource>(bytes));
  EXPECT_TRUE(whole.readBytes(nullptr, 10));
  EXPECT_EQ(whole.readByte(), -1);
  EXPECT_EQ(whole.failure(), std::nullopt);
}

TEST(BufferedByteReader, AMissingSourceIsEmptyAndCannotRewind) {
  BufferedByteReader reader(nullptr);
  EXPECT_EQ(reader.readByte(), -1);
  EXPECT_FALSE(reader.readBytes(nullptr, 1));
  EXPECT_TRUE(reader.peek(1).empty());
  EXPECT_FALSE(reader.rewind());
}

}  // namespace
}  // namespace pellucida
