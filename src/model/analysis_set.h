// Assembling the analysis set from the active file: a first pass over its
// cases finds the two response codes, a second keeps the complete records,
// forms the strata, checks the order of cases and controls and stores one
// row of term values per record.
#pragma once

#include <cstdint>
#include <optional>

#include "datafile/record_file.h"
#include "datafile/variable_directory.h"
#include "model/model.h"

namespace pellucida {

// Under the extended limits with several threads, a file of at least twice
// this many cases is read in parts, one per thread, each of at least this
// many: fewer would cost more in starting threads than they save.
inline constexpr std::int64_t kFewestCasesPerPart = 32768;

// What an analysis set is assembled from.
struct AssemblySource {
  UnformattedRecordFile& file;
  VariableDirectory& directory;  // read again from the file at each pass
  const ModelSpec& model;
  std::int32_t stratumVariable = 0;  // directory position
  double missingValue = kMissingValue;
  bool controlsFirst = false;
  const ProgramLimits& limits = kFixedLimits;
  std::int64_t fewestCasesPerPart = kFewestCasesPerPart;
};

// The bytes that an analysis set of `records` complete records of p terms
// in `strata` strata takes under the extended limits, with the fit's
// tables of its strata: what the memory ceiling bounds.
std::uint64_t analysisBytes(std::int32_t variableCount, std::uint64_t records, std::int32_t p, std::uint64_t strata);

// The bytes that an assembled analysis set takes (analysisBytes of its
// values, records and strata), and those that `memory` leaves beside it:
// none when the set takes them all.
std::uint64_t assembledBytes(const AnalysisSet& analysis);
std::uint64_t bytesLeftBeside(std::uint64_t memory, const AnalysisSet& analysis);

enum class AssemblyStatus {
  Complete,
  DegenerateDataSet,    // no stratum shows two response values
  ThreeResponseValues,  // a complete record has a third response value
  TooLarge,             // the value store or the stratum table is full, or the memory ceiling is reached
  OutOfSequence,        // within a stratum the leading group does not come first
  NoCompleteRecords,
  DegenerateResponse,   // the complete records are all cases or all controls
  Damaged,              // a case record cannot be read: the file is cut short or damaged
};

// A record of the active file: its number, counted from 1 over every
// record of the file, and the stratum it stands in, as the stratum table
// shows it.
struct RecordPlace {
  std::int32_t record = 0;
  std::int32_t stratumId = 0;
};

// The fixed table that a data set too large for the fixed limits filled.
enum class FullTable { None, ValueStore, StratumTable };

struct AssemblyResult {
  AssemblyResult() = default;
  AssemblyResult(AssemblyStatus statusIn, double third = 0.0)  // NOLINT: a status is a result
      : status(statusIn), thirdResponse(third) {}

  AssemblyStatus status = AssemblyStatus::Complete;
  double thirdResponse = 0.0;  // the value found, for ThreeResponseValues
  FullTable fullTable = FullTable::None;  // for TooLarge under the fixed limits
  RecordPlace outOfSequence;  // the record that broke the order, for OutOfSequence
  // The record that opened the first stratum with two responses, whose
  // response gave the code of the group that comes first.
  RecordPlace codesFrom;
  // For Damaged: the case record, counted from 1 for the first case of the
  // file, that could not be read.
  std::int32_t damagedRecord = 0;
  // The values the last pass over the file took as missing because they
  // were not numbers (NaN or infinite).
  std::int32_t notNumbers = 0;
  // The parts the last pass read at once, each on a thread of its own: 1
  // when it read the file on one.
  std::int32_t partsRead = 1;
};

// Assembles into `analysis`. Each case is read into the value store (its
// variables from position 1) and `characterValues`; the rows follow the
// variables in the store, termCount values per record. Under the fixed
// limits the store and the stratum table keep their size; under the
// extended limits both grow as needed while the analysis stays within the
// memory ceiling; with several threads a large file is read in parts at
// once, with the same result to the byte.
AssemblyResult assembleAnalysisSet(const AssemblySource& source, ValueStore& valueStore,
                                   CharacterValues& characterValues, AnalysisSet& analysis);

// Where the records of the file stop standing together by stratum: the
// first record (with its response and stratum present) whose stratum value
// opened an earlier run of records and comes back after another value.
// Nothing when every value forms one run, or when the values are too many
// to remember. Reads the file again from its beginning, into `valueStore`.
std::optional<RecordPlace> findReturningStratum(const AssemblySource& source, ValueStore& valueStore,
                                                CharacterValues& characterValues);

}  // namespace pellucida
