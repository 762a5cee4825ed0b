// ESTIMATE's assembly of an analysis set from arbitrary .SYS bytes, read
// once in a single pass and once in parts at once on several threads.
//
// The first four bytes choose the threads (2 to 8), the fewest cases of a
// part (1 to 8), the order of the groups and the variables of the model
// (response, stratum and two terms multiplied, all numeric); the rest is
// the file.
//
// Checks: both reads end with the same result, the same analysis set, the
// same value store (its size and every value, by bits) and the same
// character values.
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datafile/record_file.h"
#include "datafile/sys_file_reader.h"
#include "fuzz_support.h"
#include "model/analysis_set.h"
#include "program_limits.h"

namespace pellucida::fuzzing {
namespace {

constexpr std::uint64_t kCeiling = std::uint64_t{1} << 24;

struct Assembled {
  AssemblyResult result;
  AnalysisSet analysis;
  ValueStore store;
  CharacterValues characters{};
};

Assembled assemble(const std::vector<std::uint8_t>& bytes, const ModelSpec& model, std::int32_t stratum,
                   bool controlsFirst, std::int32_t threads, std::int64_t fewest) {
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(bytes));
  VariableDirectory directory;
  const ProgramLimits limits = extendedLimits(kCeiling, threads);
  const AssemblySource source{file, directory, model, stratum, kMissingValue, controlsFirst, limits, fewest};
  Assembled assembled;
  for (VariableName& name : assembled.characters) name.fill('.');
  assembled.result = assembleAnalysisSet(source, assembled.store, assembled.characters, assembled.analysis);
  return assembled;
}

std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }

void compare(const Assembled& one, const Assembled& parts) {
  const AssemblyResult& a = one.result;
  const AssemblyResult& b = parts.result;
  check(a.status == b.status, "the status differs");
  check(bitsOf(a.thirdResponse) == bitsOf(b.thirdResponse), "the third response differs");
  check(a.outOfSequence.record == b.outOfSequence.record && a.outOfSequence.stratumId == b.outOfSequence.stratumId,
        "the record out of sequence differs");
  check(a.codesFrom.record == b.codesFrom.record && a.damagedRecord == b.damagedRecord, "a record named differs");
  check(a.notNumbers == b.notNumbers, "the values that are not numbers differ");
  const AnalysisSet& x = one.analysis;
  const AnalysisSet& y = parts.analysis;
  check(x.recordsRead == y.recordsRead && x.completeRecords == y.completeRecords && x.stratumCount == y.stratumCount,
        "the counts differ");
  check(bitsOf(x.caseTotal) == bitsOf(y.caseTotal) && bitsOf(x.controlTotal) == bitsOf(y.controlTotal),
        "the totals differ");
  check(x.strata.size() == y.strata.size(), "the stratum tables differ in size");
  for (std::int32_t k = 0; k < x.stratumCount; ++k) {
    const StratumRow& r = x.strata.at(static_cast<std::size_t>(k));
    const StratumRow& s = y.strata.at(static_cast<std::size_t>(k));
    check(r.stratumId == s.stratumId && r.caseCount == s.caseCount && r.controlCount == s.controlCount,
          "a stratum differs");
  }
  // The store's values up to the last row; what lies beyond is no one's.
  check(one.store.size() == parts.store.size(), "the value stores differ in size");
  const auto rows = static_cast<std::size_t>(x.completeRecords) * static_cast<std::size_t>(x.termCount);
  const std::size_t held =
      static_cast<std::size_t>(x.rowsStart) + (a.status == AssemblyStatus::Complete ? rows : 0);
  for (std::size_t i = 0; i < held; ++i) {
    check(bitsOf(one.store.at(i)) == bitsOf(parts.store.at(i)), "a value of the store differs");
  }
  check(one.characters == parts.characters, "the character values differ");
}

}  // namespace
}  // namespace pellucida::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellucida;
  using namespace pellucida::fuzzing;
  if (size < 4) return 0;
  const std::vector<std::uint8_t> bytes(data + 4, data + size);

  // The model names numeric variables of the file, as MODEL sees to.
  VariableDirectory directory;
  {
    UnformattedRecordFile file(std::make_unique<MemoryByteSource>(bytes));
    if (!readSysHeader(file, directory) || directory.variableCount < 1) return 0;
  }
  const auto pick = [&](std::uint8_t byte) { return 1 + byte % directory.variableCount; };
  ModelSpec model;
  model.responseVariable = pick(data[2] >> 1);
  const std::int32_t stratum = pick(data[3]);
  model.nameCount = 2;
  model.termVariables[0] = pick(data[3] >> 4);
  model.termVariables[1] = pick(data[2] >> 5);
  model.joinsNext[0] = (data[1] & 0x80) != 0;
  model.termCount = model.joinsNext[0] ? 1 : 2;
  for (const std::int32_t position : {model.responseVariable, stratum, model.termVariables[0], model.termVariables[1]}) {
    if (directory.isCharacter(position)) return 0;
  }

  const std::int32_t threads = 2 + data[0] % 7;
  const std::int64_t fewest = 1 + data[1] % 8;
  const bool controlsFirst = (data[2] & 1) != 0;
  const Assembled one = assemble(bytes, model, stratum, controlsFirst, 1, fewest);
  const Assembled parts = assemble(bytes, model, stratum, controlsFirst, threads, fewest);
  compare(one, parts);
  return 0;
}
