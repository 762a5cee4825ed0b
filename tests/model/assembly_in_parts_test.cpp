// Under the extended limits with several threads a large file is read in
// parts at once. The analysis set, the counts, the value store and the
// character values must come out as the pass on one thread leaves them,
// to the byte, wherever the parts meet (inside a stratum, inside a run of
// incomplete records); and a file that breaks a rule or is damaged must
// be read again on one thread, which finds the first fault.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "datafile/record_file.h"
#include "model/analysis_set.h"
#include "platform/byte_io.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {

// Everything an assembly leaves behind, values as their bits (not the room
// the store keeps beyond its size, which only its growth decides).
struct Assembled {
  AssemblyStatus status = AssemblyStatus::Complete;
  std::vector<std::int64_t> counts;  // of the result and the analysis set
  std::vector<std::uint64_t> bits;   // the codes, the totals, the value store
  std::vector<std::int32_t> strata;  // identifier, cases, controls of each
  std::string characters;
  std::int32_t partsRead = 0;

  bool operator==(const Assembled& other) const {
    return status == other.status && counts == other.counts && bits == other.bits && strata == other.strata &&
           characters == other.characters;
  }
};

// The variables of the files below: S (stratum), Y (1 case, 0 control),
// A and B, and a character variable N$.
const std::vector<std::string> kNames = {"S", "Y", "A", "B", "N$"};

// The model Y = A + B + A*B (a product term), matched on S.
ModelSpec productModel() {
  ModelSpec model;
  model.responseVariable = 2;
  model.nameCount = 4;
  model.termVariables = {3, 4, 3, 4};
  model.joinsNext = {false, false, true, false};
  model.termCount = 3;
  return model;
}

Assembled assemble(const std::string& bytes, std::int32_t threads, bool controlsFirst = false,
                   std::uint64_t ceiling = std::uint64_t{1} << 30, std::int64_t fewestPerPart = 50) {
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(bytes));
  VariableDirectory directory;
  const ModelSpec model = productModel();
  const ProgramLimits limits = extendedLimits(ceiling, threads);
  AssemblySource source{file, directory, model, 1, kMissingValue, controlsFirst, limits, fewestPerPart};
  ValueStore store;
  CharacterValues characters{};
  for (VariableName& name : characters) name.fill('.');
  AnalysisSet analysis;
  const AssemblyResult result = assembleAnalysisSet(source, store, characters, analysis);

  Assembled seen;
  seen.status = result.status;
  seen.partsRead = result.partsRead;
  seen.counts = {result.damagedRecord,       result.outOfSequence.record, result.outOfSequence.stratumId,
                 result.codesFrom.record,    result.notNumbers,           static_cast<std::int64_t>(result.fullTable),
                 analysis.recordsRead,       analysis.completeRecords,    analysis.stratumCount,
                 analysis.rowsStart,         analysis.termCount,          static_cast<std::int64_t>(store.size()),
                 static_cast<std::int64_t>(analysis.strata.size())};
  for (const double value : {result.thirdResponse, analysis.caseCode, analysis.controlCode, analysis.caseTotal,
                             analysis.controlTotal}) {
    seen.bits.push_back(std::bit_cast<std::uint64_t>(value));
  }
  for (const double value : store) seen.bits.push_back(std::bit_cast<std::uint64_t>(value));
  for (std::int32_t k = 0; k < analysis.stratumCount; ++k) {
    const StratumRow& row = analysis.strata.at(static_cast<std::size_t>(k));
    seen.strata.insert(seen.strata.end(), {row.stratumId, row.caseCount, row.controlCount});
  }
  for (const VariableName& name : characters) seen.characters.append(name.begin(), name.end());
  return seen;
}

// Sets of 1 to 3 cases and 0 to 12 controls, cases first, with a missing
// value in about one record of 9 and a value that is no number in about
// one of 23; `controlsFirst` puts the controls first.
std::string mixedSets(std::size_t records, bool controlsFirst = false, int precision = 2) {
  std::vector<std::vector<double>> cases;
  std::uint32_t state = 12345;
  const auto next = [&state](std::uint32_t bound) {
    state = state * 1103515245U + 12345U;
    return (state >> 8) % bound;
  };
  for (std::int32_t s = 1; cases.size() < records; ++s) {
    const std::uint32_t caseCount = 1 + next(3);
    const std::uint32_t controlCount = next(13);
    for (std::uint32_t r = 0; r < caseCount + controlCount && cases.size() < records; ++r) {
      const bool isCase = controlsFirst ? r >= controlCount : r < caseCount;
      double a = static_cast<double>(next(2000)) / 100.0 - 10.0;
      double b = static_cast<double>(next(7));
      if (next(9) == 0) a = kMissingValue;
      if (next(23) == 0) b = std::numeric_limits<double>::quiet_NaN();
      cases.push_back({static_cast<double>(s), isCase ? 1.0 : 0.0, a, b, 0.0});
    }
  }
  return sysFile(kNames, cases, 1, precision);
}

// Strata of 400 records (40 cases first), so that parts meet inside them,
// with a run of records whose A is missing from 5/12 to 7/12 of the file:
// of 1200 records in 7 parts, the fourth holds no complete record, and the
// stratum around it goes on across it.
std::string longStrataWithAGap(std::size_t records) {
  std::vector<std::vector<double>> cases;
  for (std::size_t k = 0; k < records; ++k) {
    const std::size_t s = k / 400;
    const bool isCase = k % 400 < 40;
    const bool inGap = k >= records * 5 / 12 && k < records * 7 / 12;
    cases.push_back({static_cast<double>(s + 1), isCase ? 1.0 : 0.0,
                     inGap ? kMissingValue : static_cast<double>(k % 17) / 4.0, static_cast<double>(k % 5), 0.0});
  }
  return sysFile(kNames, cases);
}

TEST(AssemblyInParts, EveryNumberOfPartsLeavesWhatOneThreadLeaves) {
  const struct {
    const char* name;
    std::string bytes;
    bool controlsFirst;
  } kFiles[] = {
      {"mixed sets", mixedSets(2000), false},
      {"mixed sets, controls first", mixedSets(2000, true), true},
      {"mixed sets of four-byte values", mixedSets(1500, false, 1), false},
      {"long strata around a gap", longStrataWithAGap(1200), false},
  };
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.name);
    const Assembled serial = assemble(file.bytes, 1, file.controlsFirst);
    ASSERT_EQ(serial.status, AssemblyStatus::Complete);
    EXPECT_EQ(serial.partsRead, 1);
    for (const std::int32_t threads : {2, 3, 7}) {
      SCOPED_TRACE(threads);
      const Assembled parts = assemble(file.bytes, threads, file.controlsFirst);
      EXPECT_EQ(parts.partsRead, threads);
      EXPECT_TRUE(parts == serial);
    }
  }
}

// The mixed sets hold values that are not numbers, and the gap a part of
// no complete record: the comparison above sees them only if they are
// there.
TEST(AssemblyInParts, TheFilesComparedHoldWhatTheyAreMeantTo) {
  const Assembled mixed = assemble(mixedSets(2000), 7);
  EXPECT_GT(mixed.counts[4], 0);                  // values that are not numbers
  EXPECT_LT(mixed.counts[7], mixed.counts[6]);    // incomplete records
  const Assembled gap = assemble(longStrataWithAGap(1200), 7);
  EXPECT_EQ(gap.counts[7], 1200 - 200);
  EXPECT_EQ(gap.counts[8], 3);  // strata: the one around the gap is one
}

// Where the cases of mixedSets(count) begin, and the bytes of each: their
// records are one block each.
struct CaseLayout {
  std::size_t start = 0;
  std::size_t caseBytes = 0;
};
CaseLayout caseLayout(const std::string& bytes, std::size_t count) {
  const std::size_t start = mixedSets(0).size() - 1;  // without the end mark
  return {start, (bytes.size() - 1 - start) / count};
}

// The n-th case's record (from 0) with its leading length byte changed.
std::string withCaseLengthByte(std::string bytes, std::size_t count, std::size_t n, char value) {
  const CaseLayout layout = caseLayout(bytes, count);
  bytes.at(layout.start + n * layout.caseBytes) = value;
  return bytes;
}

// The first case's record padded with as many bytes again as it holds,
// which a reader skips: every case then looks twice as long as it is.
std::string withFirstCasePadded(const std::string& bytes, std::size_t count) {
  const CaseLayout layout = caseLayout(bytes, count);
  const std::size_t data = layout.caseBytes - 2;
  std::string padded = bytes.substr(0, layout.start);
  padded.push_back(static_cast<char>(data + layout.caseBytes));
  padded.append(bytes, layout.start + 1, data);
  padded.append(layout.caseBytes, '\0');
  padded.push_back(static_cast<char>(data + layout.caseBytes));
  padded.append(bytes, layout.start + layout.caseBytes, std::string::npos);
  return padded;
}

TEST(AssemblyInParts, AFileThatBreaksARuleIsReadAgainOnOneThread) {
  // Records of a stratum with its cases after its controls; a third
  // response value; each far into the file, where a later part reads it.
  std::vector<std::vector<double>> disordered;
  std::vector<std::vector<double>> threeCodes;
  for (std::size_t k = 0; k < 1000; ++k) {
    const double s = static_cast<double>(k / 4 + 1);
    const bool isCase = k % 4 == 0;
    disordered.push_back({s, (k == 702 || isCase) ? 1.0 : 0.0, 1.0, 2.0, 0.0});
    threeCodes.push_back({s, k == 903 ? 2.0 : (isCase ? 1.0 : 0.0), 1.0, 2.0, 0.0});
  }
  // The same where two parts of 500 records meet: the stratum's control is
  // the last record of one part and its case the first of the next.
  std::vector<std::vector<double>> atTheMeeting;
  for (std::size_t k = 0; k < 1000; ++k) {
    const double s = static_cast<double>(k < 499 ? k / 3 + 1 : 1000);
    const bool isCase = k < 499 ? k % 3 == 0 : k == 500;
    atTheMeeting.push_back({s, isCase ? 1.0 : 0.0, 1.0, 2.0, 0.0});
  }
  const std::string mixed = mixedSets(2000);
  std::string cut = mixed.substr(0, mixed.size() - 30);
  std::string trailing = mixed + "more";

  const struct {
    const char* name;
    std::string bytes;
    AssemblyStatus status;
  } kFiles[] = {
      {"cases after controls", sysFile(kNames, disordered), AssemblyStatus::OutOfSequence},
      {"cases after controls where parts meet", sysFile(kNames, atTheMeeting), AssemblyStatus::OutOfSequence},
      {"a third response value", sysFile(kNames, threeCodes), AssemblyStatus::ThreeResponseValues},
      {"a record whose length bytes disagree", withCaseLengthByte(mixed, 2000, 1700, 3), AssemblyStatus::Damaged},
      {"a first record longer than the others", withFirstCasePadded(mixedSets(2001), 2001), AssemblyStatus::Complete},
      {"a file cut short", cut, AssemblyStatus::Damaged},
      {"bytes after the end mark", trailing, AssemblyStatus::Damaged},
  };
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.name);
    const Assembled serial = assemble(file.bytes, 1);
    EXPECT_EQ(serial.status, file.status);
    const Assembled parts = assemble(file.bytes, 2);
    EXPECT_EQ(parts.partsRead, 1);
    EXPECT_TRUE(parts == serial);
  }
}

// An end mark before the end of the file leaves the records after it
// unread: the file is damaged at the record where the mark stands, on one
// thread and on several, wherever the parts would meet. Only end-of-file
// padding may follow the last end mark.
TEST(AssemblyInParts, AnEndMarkWithMoreOfTheFileAfterItIsDamageOnAnyNumberOfThreads) {
  const std::string mixed = mixedSets(2000);
  const struct {
    const char* name;
    std::string bytes;
    AssemblyStatus status;
    std::int64_t damagedRecord;
  } kFiles[] = {
      {"the end mark in place of the 1701st case's length byte", withCaseLengthByte(mixed, 2000, 1700, '\x82'),
       AssemblyStatus::Damaged, 1701},
      {"the end mark in place of the first case's length byte", withCaseLengthByte(mixed, 2000, 0, '\x82'),
       AssemblyStatus::Damaged, 1},
      {"a second copy of the file after the first", mixed + mixed, AssemblyStatus::Damaged, 2001},
      {"end-of-file marks and NULs after the end mark", mixed + std::string(90, '\x1a') + std::string(38, '\0'),
       AssemblyStatus::Complete, 0},
  };
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.name);
    for (const std::int32_t threads : {1, 2, 3, 7}) {
      SCOPED_TRACE(threads);
      const Assembled seen = assemble(file.bytes, threads);
      EXPECT_EQ(seen.status, file.status);
      EXPECT_EQ(seen.counts[0], file.damagedRecord);
      EXPECT_EQ(seen.partsRead, 1);
    }
  }
}

// The memory ceiling refuses the same data set whether or not it was read
// in parts, and admits one that only the complete records fit under.
TEST(AssemblyInParts, TheMemoryCeilingRefusesWhatItRefusesOnOneThread) {
  const std::string bytes = longStrataWithAGap(1200);
  const std::uint64_t needed = analysisBytes(5, 1200 - 200, 3, 3);
  for (const std::uint64_t ceiling : {needed - 1, needed, needed + 4000 * sizeof(double)}) {
    SCOPED_TRACE(ceiling);
    const Assembled serial = assemble(bytes, 1, false, ceiling);
    const Assembled parts = assemble(bytes, 3, false, ceiling);
    EXPECT_TRUE(parts == serial);
    EXPECT_EQ(serial.status, ceiling < needed ? AssemblyStatus::TooLarge : AssemblyStatus::Complete);
  }
}

}  // namespace
}  // namespace pellucida::testing
