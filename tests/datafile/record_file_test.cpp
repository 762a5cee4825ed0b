/*
 * Tests the reader of unformatted record files and the writer that produces them. Going by the
 * cases here, a file starts with the mark byte 0x4B and ends with 0x82. Each record is one or more
 * blocks, each framed by the same length byte before and after its data: 0x81 marks a full
 * 128-byte block with more to follow, and 0x00 to 0x80 marks a last block of that many bytes. A
 * table of cases runs twice, from memory and one byte per read; further tests cover rewinding,
 * positions and parts, the fault that ends reading, system read failures and how the writer splits
 * records.
 */
#include "datafile/record_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "datafile/sys_file_writer.h"
#include "platform/byte_io.h"
#include "support/failing_source.h"

namespace pellucida {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the parts in order into one vector; the cases build whole files from marks, length bytes
// and data runs this way.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// n bytes counting up from `first`.
Bytes run(std::size_t n, std::uint8_t first = 0) {
  Bytes out(n);
  // Elements are uint8_t, so values wrap at 256; run(72, 128) gives 128 through 199, which
  // continues run(128) so that a 200-byte record compares equal to run(200).
  std::iota(out.begin(), out.end(), first);
  return out;
}

// Hands out at most one byte per call, so that every block boundary also
// falls on a refill of the reader's buffer.
class TrickleByteSource final : public ByteSource {
 public:
  explicit TrickleByteSource(Bytes bytes) : inner_(std::move(bytes)) {}
  // Asks the inner source for one byte whenever any are wanted and for none when none are, so the
  // end of data still shows as a zero return.
  std::size_t read(std::uint8_t* buffer, std::size_t count) override { return inner_.read(buffer, count > 0 ? 1 : 0); }
  bool rewind() override { return inner_.rewind(); }

 private:
  MemoryByteSource inner_;
};

// One call to readRecord: the sizes of the items handed over, the status it must return and, for
// Ok, the expected item contents joined end to end.
struct Read {
  std::vector<std::size_t> items;
  RecordStatus status;
  Bytes filled;  // what the items hold after an Ok read, in item order
};

// A file and the reads made from it in order on one reader, so later reads see what earlier ones
// consumed or the verdict they left behind.
struct RecordCase {
  const char* label;
  Bytes file;
  std::vector<Read> reads;
};

const std::vector<RecordCase>& recordCases() {
  // In the 200-byte case the first block is 0x81 with 128 bytes and the second is 0x48 with 72, so
  // two 100-byte items straddle the boundary. Items that take fewer bytes than the record skip the
  // rest, as with three 2-byte items from a 10-byte record; items that want more give Malformed. A
  // file cut short reports EndOfFile here, and in these cases a read after Malformed or EndOfFile
  // repeats that status rather than resuming at the next record.
  static const std::vector<RecordCase> cases = {
      {"no records", {0x4B, 0x82}, {{{2}, RecordStatus::EndOfFile, {}}, {{2}, RecordStatus::EndOfFile, {}}}},
      {"empty file", {}, {{{2}, RecordStatus::EndOfFile, {}}}},
      {"wrong file mark",
       {0x4C, 0x02, 0x01, 0x02, 0x02, 0x82},
       {{{2}, RecordStatus::Malformed, {}}, {{2}, RecordStatus::Malformed, {}}}},
      {"128 bytes in one block",
       concat({{0x4B, 0x80}, run(128), {0x80, 0x82}}),
       {{{128}, RecordStatus::Ok, run(128)}, {{1}, RecordStatus::EndOfFile, {}}}},
      {"128 bytes as a full block and an empty last block",
       concat({{0x4B, 0x81}, run(128), {0x81, 0x00, 0x00, 0x82}}),
       {{{128}, RecordStatus::Ok, run(128)}, {{1}, RecordStatus::EndOfFile, {}}}},
      {"items straddling the blocks of a 200-byte record",
       concat({{0x4B, 0x81}, run(128), {0x81, 0x48}, run(72, 128), {0x48, 0x82}}),
       {{{100, 100}, RecordStatus::Ok, run(200)}}},
      {"three 2-byte items from a 10-byte record, then the next record",
       concat({{0x4B, 0x0A}, run(10, 1), {0x0A, 0x03, 0xA0, 0xA1, 0xA2, 0x03, 0x82}}),
       {{{2, 2, 2}, RecordStatus::Ok, run(6, 1)},
        {{3}, RecordStatus::Ok, {0xA0, 0xA1, 0xA2}},
        {{1}, RecordStatus::EndOfFile, {}}}},
      {"a 12-byte item from a 6-byte record",
       concat({{0x4B, 0x06}, run(6), {0x06, 0x82}}),
       {{{12}, RecordStatus::Malformed, {}}}},
      {"items beyond a record that ends after its full blocks",
       concat({{0x4B, 0x81}, run(128), {0x81, 0x00, 0x00, 0x82}}),
       {{{128, 1}, RecordStatus::Malformed, {}}}},
      {"an empty record", {0x4B, 0x00, 0x00, 0x82}, {{{}, RecordStatus::Ok, {}}, {{}, RecordStatus::EndOfFile, {}}}},
      {"file cut inside a block", {0x4B, 0x06, 0x01, 0x02, 0x03}, {{{2}, RecordStatus::EndOfFile, {}}}},
      {"file cut before the trailing length byte", {0x4B, 0x02, 0x01, 0x02}, {{{2}, RecordStatus::EndOfFile, {}}}},
      {"file cut inside the second block of a record",
       concat({{0x4B, 0x81}, run(128), {0x81, 0x10, 0x01}}),
       {{{4}, RecordStatus::EndOfFile, {}}}},
      {"missing end mark",
       {0x4B, 0x02, 0x01, 0x02, 0x02},
       {{{2}, RecordStatus::Ok, {0x01, 0x02}}, {{2}, RecordStatus::EndOfFile, {}}}},
      {"trailing length byte differs", {0x4B, 0x02, 0x01, 0x02, 0x03, 0x82}, {{{2}, RecordStatus::Malformed, {}}}},
      {"leading length byte 0x83",
       concat({{0x4B, 0x83}, run(0x83), {0x83, 0x82}}),
       {{{2}, RecordStatus::Malformed, {}}}},
      {"leading length byte 0xFF", {0x4B, 0xFF, 0x01, 0xFF, 0x82}, {{{1}, RecordStatus::Malformed, {}}}},
      {"a failed read is repeated, not resumed",
       {0x4B, 0x02, 0x01, 0x02, 0x03, 0x02, 0x05, 0x06, 0x02, 0x82},
       {{{2}, RecordStatus::Malformed, {}}, {{2}, RecordStatus::Malformed, {}}}},
  };
  // Built once as a function-local static and shared by both table tests.
  return cases;
}

// Each read gets its own buffers prefilled with 0xEE, so a byte the reader never writes stays 0xEE
// and breaks the comparison of an Ok read. An ASSERT failure returns only from this function, so
// the calling test goes on to the next case.
void runCase(const RecordCase& c, std::unique_ptr<ByteSource> source) {
  UnformattedRecordFile file(std::move(source));
  for (std::size_t r = 0; r < c.reads.size(); ++r) {
    const Read& read = c.reads[r];
    std::vector<Bytes> storage;
    std::vector<RecordItem> items;
    // Reserving up front keeps the outer vector from reallocating while items holds pointers into
    // its elements.
    storage.reserve(read.items.size());
    for (std::size_t size : read.items) {
      storage.emplace_back(size, 0xEE);
      items.push_back({storage.back().data(), size});
    }
    // The item list may be empty; the empty-record case still expects Ok for a record of zero
    // bytes.
    const RecordStatus status = file.readRecord(items);
    ASSERT_EQ(status, read.status) << c.label << ", read " << r + 1;
    // Contents are compared only after Ok; after other statuses the buffers are not checked.
    if (status == RecordStatus::Ok) {
      Bytes filled;
      for (const Bytes& item : storage) filled.insert(filled.end(), item.begin(), item.end());
      EXPECT_EQ(filled, read.filled) << c.label << ", read " << r + 1;
    }
  }
}

TEST(UnformattedRecordFile, CasesFromMemory) {
  for (const RecordCase& c : recordCases()) runCase(c, std::make_unique<MemoryByteSource>(c.file));
}

TEST(UnformattedRecordFile, CasesFromOneByteReads) {
  // The same table must pass when each read yields a single byte, so no result may depend on how
  // the bytes arrive.
  for (const RecordCase& c : recordCases()) runCase(c, std::make_unique<TrickleByteSource>(c.file));
}

// Two one-byte records; after the end has been reached, rewindRecords must accept the mark again
// and lead back to the first record.
TEST(UnformattedRecordFile, RewindVerifiesTheMarkAndStartsOver) {
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(Bytes{0x4B, 0x01, 0x11, 0x01, 0x01, 0x22, 0x01, 0x82}));
  std::uint8_t byte = 0;
  const RecordItem item[] = {{&byte, 1}};
  ASSERT_EQ(file.readRecord(item), RecordStatus::Ok);
  EXPECT_EQ(byte, 0x11);
  ASSERT_EQ(file.readRecord(item), RecordStatus::Ok);
  EXPECT_EQ(byte, 0x22);
  ASSERT_EQ(file.readRecord(item), RecordStatus::EndOfFile);

  file.rewindRecords();
  ASSERT_EQ(file.readRecord(item), RecordStatus::Ok);
  EXPECT_EQ(byte, 0x11);
  // Rewinding in the middle works as well as at the end.
  file.rewindRecords();
  ASSERT_EQ(file.readRecord(item), RecordStatus::Ok);
  EXPECT_EQ(byte, 0x11);
}

TEST(UnformattedRecordFile, WrongMarkIsFoundAgainAfterRewind) {
  // A 0x00 stands where the mark should be, so the first read is Malformed, and so are the reads
  // after a rewind.
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(Bytes{0x00, 0x4B, 0x01, 0x11, 0x01, 0x82}));
  std::uint8_t byte = 0;
  const RecordItem item[] = {{&byte, 1}};
  EXPECT_EQ(file.readRecord(item), RecordStatus::Malformed);
  file.rewindRecords();
  EXPECT_EQ(file.readRecord(item), RecordStatus::Malformed);
  EXPECT_EQ(file.readRecord(item), RecordStatus::Malformed);
}

TEST(UnformattedRecordFile, RecordsLongerThanTheReadBufferArriveWhole) {
  // A record of 10000 bytes crosses the reader's buffer several times.
  StringByteSink sink;
  UnformattedRecordWriter writer(sink);
  std::string record(10000, '\0');
  // i * 7 cut to a char gives bytes that vary along the record, so a block or refill placed
  // wrongly shows up in the comparison.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(i * 7);
  writer.writeRecord(record);
  writer.writeRecord(std::string_view("tail"));
  writer.finish();

  // The writer's output is read back, so the writer's split of the 10000-byte record into blocks
  // is checked against the reader.
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(sink.text()));
  std::string first(record.size(), ' ');
  std::string tail(4, ' ');
  const RecordItem items[] = {{reinterpret_cast<std::uint8_t*>(first.data()), first.size()}};
  const RecordItem tailItem[] = {{reinterpret_cast<std::uint8_t*>(tail.data()), tail.size()}};
  ASSERT_EQ(file.readRecord(items), RecordStatus::Ok);
  EXPECT_EQ(first, record);
  ASSERT_EQ(file.readRecord(tailItem), RecordStatus::Ok);
  EXPECT_EQ(tail, "tail");
  EXPECT_EQ(file.readRecord(tailItem), RecordStatus::EndOfFile);
}

// The position after each record is where the next begins, whether the
// record was read in place or over refills and blocks; a part of the file
// from there reads the next records, with no file mark before them.
TEST(UnformattedRecordFile, APartFromWhereARecordBeginsReadsTheRecordsFromThere) {
  StringByteSink sink;
  UnformattedRecordWriter writer(sink);
  const std::string longRecord(300, 'x');  // three blocks
  writer.writeRecord(std::string_view("ab"));
  writer.writeRecord(longRecord);
  writer.writeRecord(std::string_view("cd"));
  writer.finish();
  const std::string bytes = sink.text();
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "one byte a read" : "from memory");
    // The conditional needs one type on both branches, so the trickle branch is converted to
    // unique_ptr<ByteSource> explicitly.
    UnformattedRecordFile file(trickle ? std::unique_ptr<ByteSource>(std::make_unique<TrickleByteSource>(Bytes(bytes.begin(), bytes.end())))
                                       : std::make_unique<MemoryByteSource>(bytes));
    std::string two(2, ' ');
    std::string three(300, ' ');
    const RecordItem twoItem[] = {{reinterpret_cast<std::uint8_t*>(two.data()), 2}};
    const RecordItem threeItem[] = {{reinterpret_cast<std::uint8_t*>(three.data()), 300}};
    EXPECT_EQ(file.position(), 0U);
    ASSERT_EQ(file.readRecord(twoItem), RecordStatus::Ok);
    EXPECT_EQ(file.position(), 5U);  // the mark, a length byte, 2 bytes, a length byte
    ASSERT_EQ(file.readRecord(threeItem), RecordStatus::Ok);
    // The 300-byte record takes blocks of 128, 128 and 44 bytes, each with two length bytes, so it
    // adds 300 + 6 to the 5 bytes before it, giving 311.
    EXPECT_EQ(file.position(), 5U + 300 + 3 * 2);
    // Only the memory source reports a size; with the trickle source size() is empty, and the part
    // checks below are skipped.
    EXPECT_EQ(file.size().has_value(), !trickle);
    if (trickle) continue;
    EXPECT_EQ(file.size(), bytes.size());
    // Offset 5 is where the long record begins, so the part reads it and then "cd", and ends at
    // the end mark with no damage.
    std::unique_ptr<UnformattedRecordFile> rest = file.part(5, bytes.size() - 5);
    ASSERT_NE(rest, nullptr);
    ASSERT_EQ(rest->readRecord(threeItem), RecordStatus::Ok);
    EXPECT_EQ(three, longRecord);
    ASSERT_EQ(rest->readRecord(twoItem), RecordStatus::Ok);
    EXPECT_EQ(two, "cd");
    EXPECT_EQ(rest->readRecord(twoItem), RecordStatus::EndOfFile);
    EXPECT_FALSE(rest->damaged());
    // A part that ends inside a record is cut short.
    std::unique_ptr<UnformattedRecordFile> cut = file.part(5, 100);
    ASSERT_NE(cut, nullptr);
    // Bytes 5 through 104 hold only part of the long record's first block, so the read ends with
    // EndOfFile and the part counts as damaged.
    EXPECT_EQ(cut->readRecord(threeItem), RecordStatus::EndOfFile);
    EXPECT_TRUE(cut->damaged());
  }
}

// Where reading stops: at the end mark, or at a fault of the file that
// reading the same bytes can never get past.
TEST(UnformattedRecordFile, TellsADamagedFileFromOneThatEnds) {
  // Each case gives a file, the number of records it yields before reading stops, and the fault
  // reading stops with.
  struct EndCase {
    const char* label;
    Bytes file;
    int records;  // read whole before the end
    RecordFault fault;
  };
  // A whole record of two data bytes: length byte, data, length byte.
  const Bytes two = {0x02, 0x01, 0x02, 0x02};
  const EndCase cases[] = {
      {"end mark after two records", concat({{0x4B}, two, two, {0x82}}), 2, RecordFault::None},
      {"end mark alone", {0x4B, 0x82}, 0, RecordFault::None},
      {"end mark after a full block and its empty last block",
       concat({{0x4B, 0x81}, run(128), {0x81, 0x00, 0x00, 0x82}}), 1, RecordFault::None},
      {"no end mark after two records", concat({{0x4B}, two, two}), 2, RecordFault::CutShort},
      {"cut inside a block", concat({{0x4B}, two, {0x06, 0x01, 0x02}}), 1, RecordFault::CutShort},
      {"cut before a trailing length byte", concat({{0x4B}, two, {0x02, 0x01, 0x02}}), 1, RecordFault::CutShort},
      {"cut inside the second block of a record", concat({{0x4B, 0x81}, run(128), {0x81, 0x10, 0x01}}), 0,
       RecordFault::CutShort},
      {"trailing length byte changed", concat({{0x4B}, two, {0x02, 0x01, 0x02, 0x03, 0x82}}), 1,
       RecordFault::Malformed},
      {"leading length byte changed", concat({{0x4B}, two, {0x03, 0x01, 0x02, 0x02, 0x82}}), 1,
       RecordFault::Malformed},
      {"leading length byte that never occurs", concat({{0x4B}, two, {0x90, 0x01, 0x90, 0x82}}), 1,
       RecordFault::Malformed},
      {"wrong file mark", concat({{0x4C}, two, {0x82}}), 0, RecordFault::Malformed},
      {"no bytes at all", {}, 0, RecordFault::CutShort},
      // What may follow the end mark: only the end-of-file marks (0x1A) and
      // NULs of DOS copies and old transfers.
      {"end-of-file marks and NULs after the end mark", concat({{0x4B}, two, {0x82, 0x1A, 0x00, 0x1A, 0x1A}}), 1,
       RecordFault::None},
      {"the end mark in place of a length byte", concat({{0x4B}, two, {0x82, 0x01, 0x02, 0x02}, two, {0x82}}), 1,
       RecordFault::AfterEndMark},
      {"a second file after the end mark", concat({{0x4B}, two, {0x82, 0x4B}, two, {0x82}}), 1,
       RecordFault::AfterEndMark},
      {"a byte after padding after the end mark", concat({{0x4B}, two, {0x82, 0x1A, 0x00, 0x20}}), 1,
       RecordFault::AfterEndMark},
      {"a second end mark after the end mark", {0x4B, 0x82, 0x82}, 0, RecordFault::AfterEndMark},
  };
  for (const EndCase& c : cases) {
    // Each pass builds a fresh file from the same bytes, so both passes must reach the same count
    // and fault.
    for (int pass = 0; pass < 2; ++pass) {
      UnformattedRecordFile file(std::make_unique<MemoryByteSource>(c.file));
      std::uint8_t byte = 0;
      const RecordItem item[] = {{&byte, 1}};
      int records = 0;
      EXPECT_FALSE(file.damaged()) << c.label;
      while (file.readRecord(item) == RecordStatus::Ok) ++records;
      EXPECT_EQ(records, c.records) << c.label;
      EXPECT_EQ(file.fault(), c.fault) << c.label;
      // damaged() is true exactly when the fault is anything but None.
      EXPECT_EQ(file.damaged(), c.fault != RecordFault::None) << c.label;
      // No system read fails in these cases, so failure() holds no reason even for a damaged file.
      EXPECT_EQ(file.failure(), std::nullopt) << c.label;
      // The verdict stays until a rewind, which starts over.
      EXPECT_NE(file.readRecord(item), RecordStatus::Ok) << c.label;
      EXPECT_EQ(file.fault(), c.fault) << c.label;
      file.rewindRecords();
      EXPECT_FALSE(file.damaged()) << c.label;
    }
  }
}

// A read of the system that fails is no end of the file: reading stops
// there, damaged, with the system's reason, wherever the failure falls (in
// a record, between records, after the end mark), and fails again there
// after a rewind.
TEST(UnformattedRecordFile, AReadThatFailsIsDamageWithTheSystemsReason) {
  const Bytes two = {0x02, 0x01, 0x02, 0x02};
  // The mark, two 4-byte records and the end mark: 10 bytes in all.
  const Bytes bytes = concat({{0x4B}, two, two, {0x82}});
  const std::string text(bytes.begin(), bytes.end());
  const struct {
    std::size_t readable;
    int records;
  } kFailures[] = {{0, 0}, {1, 0}, {3, 0}, {5, 1}, {7, 1}, {9, 2}, {10, 2}};
  for (const auto& f : kFailures) {
    SCOPED_TRACE(f.readable);
    // The reason given to the source is the one the file must report through failure().
    UnformattedRecordFile file(std::make_unique<testing::FailingByteSource>(text, f.readable, "Stale file handle"));
    // Both passes use one file: after a rewind the reader starts over and meets the same failure
    // at the same byte.
    for (int pass = 0; pass < 2; ++pass) {
      std::uint8_t byte = 0;
      const RecordItem item[] = {{&byte, 1}};
      int records = 0;
      while (file.readRecord(item) == RecordStatus::Ok) ++records;
      EXPECT_EQ(records, f.records);
      EXPECT_EQ(file.fault(), RecordFault::ReadFailed);
      EXPECT_TRUE(file.damaged());
      EXPECT_EQ(file.failure(), "Stale file handle");
      file.rewindRecords();
      // The rewind clears the reason until the failure is met again.
      EXPECT_EQ(file.failure(), std::nullopt);
    }
  }
}

// Each record is written alone and compared byte for byte: 0 bytes give one empty block 0x00 0x00,
// 128 bytes still fit one last block 0x80, and 200 and 256 bytes split into a full 0x81 block and
// a last block of 72 (0x48) or 128 (0x80) bytes.
TEST(UnformattedRecordWriter, SplitsOnlyRecordsLongerThan128Bytes) {
  struct WriterCase {
    std::size_t length;
    Bytes expected;
  };
  const WriterCase cases[] = {
      {0, {0x4B, 0x00, 0x00, 0x82}},
      {6, concat({{0x4B, 0x06}, run(6), {0x06, 0x82}})},
      {128, concat({{0x4B, 0x80}, run(128), {0x80, 0x82}})},
      {200, concat({{0x4B, 0x81}, run(128), {0x81, 0x48}, run(72, 128), {0x48, 0x82}})},
      {256, concat({{0x4B, 0x81}, run(128), {0x81, 0x80}, run(128, 128), {0x80, 0x82}})},
  };
  for (const WriterCase& c : cases) {
    StringByteSink sink;
    UnformattedRecordWriter writer(sink);
    const Bytes record = run(c.length);
    writer.writeRecord(record);
    writer.finish();
    EXPECT_EQ(Bytes(sink.text().begin(), sink.text().end()), c.expected) << c.length << " bytes";
  }
}

}  // namespace
}  // namespace pellucida
