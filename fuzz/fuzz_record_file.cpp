// The block layer and the .SYS reader over arbitrary bytes: the header,
// comment block, names and cases of a file read from memory.
//
// Checks: the directory always describes what it can hold; reading the
// same bytes handed out in small pieces gives the same directory and the
// same cases; a second readSysHeader starts over and gives the same again;
// once a record read fails, every later read until a rewind fails alike.
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>

#include "datafile/record_file.h"
#include "datafile/sys_file_reader.h"
#include "fuzz_support.h"
#include "program_limits.h"

namespace pellucida::fuzzing {
namespace {

// Far more cases than a small input can hold, so that the bound never
// hides a reader that fails to stop.
constexpr int kMaxCases = 1 << 16;

struct Reading {
  bool headerRead = false;
  VariableDirectory directory;
  int cases = 0;
  std::uint64_t digest = 0;  // of every delivered value, by bits
};

void mix(std::uint64_t& digest, std::uint64_t bits) { digest = (digest ^ bits) * 0x100000001B3ull; }

bool sameDirectory(const VariableDirectory& a, const VariableDirectory& b) {
  return a.variableCount == b.variableCount && a.fileType == b.fileType && a.precision == b.precision &&
         a.numericCount == b.numericCount && a.characterCount == b.characterCount && a.names == b.names;
}

void checkDirectory(const VariableDirectory& directory) {
  check(directory.variableCount >= 0 && directory.variableCount <= kMaxVariables, "variable count out of range");
  check(directory.numericCount >= 0 && directory.characterCount >= 0, "negative kind count");
  check(directory.numericCount + directory.characterCount == directory.variableCount, "kind counts do not add up");
  int characters = 0;
  for (int j = 1; j <= directory.variableCount; ++j) characters += directory.isCharacter(j) ? 1 : 0;
  check(characters == directory.characterCount, "character count differs from the names");
}

Reading readSys(std::unique_ptr<ByteSource> source) {
  Reading reading;
  UnformattedRecordFile file(std::move(source));
  reading.headerRead = readSysHeader(file, reading.directory);
  checkDirectory(reading.directory);
  if (!reading.headerRead) return reading;

  std::array<double, kMaxVariables> values{};
  CharacterValues text{};
  const VariableDirectory& directory = reading.directory;
  while (reading.cases < kMaxCases && readSysRecord(file, directory, values, text)) {
    ++reading.cases;
    for (int j = 1; j <= directory.variableCount; ++j) {
      const auto slot = static_cast<std::size_t>(j - 1);
      if (directory.isCharacter(j)) {
        for (char c : text.at(slot)) mix(reading.digest, static_cast<unsigned char>(c));
      } else {
        const double value = values.at(slot);
        // Every 4-byte value widens exactly; the missing code becomes the one double.
        if (directory.precision != 2 && value == value) {
          check(value == kMissingValue || static_cast<double>(static_cast<float>(value)) == value,
                "a 4-byte value did not widen exactly");
        }
        mix(reading.digest, std::bit_cast<std::uint64_t>(value));
      }
    }
  }
  check(reading.cases < kMaxCases, "the case reader does not stop");

  // Starting over gives the same directory and the same first case.
  VariableDirectory again;
  check(readSysHeader(file, again), "a second header read failed");
  check(sameDirectory(again, directory), "a second header read differs");
  return reading;
}

// The record layer alone, with item lists of awkward sizes: every record
// is read whole or not at all, and a failure sticks until a rewind.
void readRawRecords(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::size_t, 8> kItemSizes = {1, 2, 3, 12, 72, 128, 129, 300};
  std::array<std::uint8_t, 1024> buffer{};
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(data, size));
  for (int pass = 0; pass < 2; ++pass) {
    RecordStatus status = RecordStatus::Ok;
    std::size_t records = 0;
    for (std::size_t r = 0; status == RecordStatus::Ok && records <= size; ++r) {
      const std::size_t first = kItemSizes.at(r % kItemSizes.size());
      const std::size_t second = kItemSizes.at((r / kItemSizes.size()) % kItemSizes.size());
      const std::array<RecordItem, 2> items = {{{buffer.data(), first}, {buffer.data() + first, second}}};
      const std::size_t count = r % 3 == 0 ? 0 : (r % 3 == 1 ? 1 : 2);
      status = file.readRecord(std::span<const RecordItem>(items.data(), count));
      if (status == RecordStatus::Ok) ++records;
    }
    // Every record takes at least its two length bytes.
    check(records <= size / 2, "more records than the bytes can hold");
    check(file.readRecord({}) == status, "a failed read did not stick");
    file.rewindRecords();
  }
}

}  // namespace
}  // namespace pellucida::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellucida;
  using namespace pellucida::fuzzing;
  const Reading whole = readSys(std::make_unique<MemoryByteSource>(data, size));
  // The piece size comes from the input, so that the fuzzer can steer it.
  const std::size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 13;
  const Reading pieces = readSys(std::make_unique<PiecewiseByteSource>(data, size, piece));
  check(whole.headerRead == pieces.headerRead, "reading in pieces changes the header result");
  check(sameDirectory(whole.directory, pieces.directory), "reading in pieces changes the directory");
  check(whole.cases == pieces.cases && whole.digest == pieces.digest, "reading in pieces changes the cases");
  readRawRecords(data, size);
  return 0;
}
