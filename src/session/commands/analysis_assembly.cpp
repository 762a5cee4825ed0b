#include "session/commands/analysis_assembly.h"

#include <algorithm>
#include <new>
#include <vector>

#include "model/analysis_summary.h"
#include "report/widened_layout.h"
#include "session/commands/handlers.h"
#include "session/notices.h"
#include "session/session.h"

namespace pellucida {

namespace {

AssemblySource sourceOf(Session& session) {
  return {*session.activeFile,   session.directory,    session.model,  session.stratumVariable,
          session.missingValue, session.controlsFirst, session.limits};
}

// The error that an assembly that did not complete calls for.
Outcome assemblyOutcome(const AssemblyResult& result, const AnalysisSet& analysis) {
  switch (result.status) {
    case AssemblyStatus::Complete:
    case AssemblyStatus::TooLarge: return Outcome::success();
    case AssemblyStatus::DegenerateDataSet: return CommandError::DegenerateDataSet;
    case AssemblyStatus::ThreeResponseValues:
      return Outcome(CommandError::ThreeResponseValues, {analysis.caseCode, analysis.controlCode, result.thirdResponse});
    case AssemblyStatus::OutOfSequence: return CommandError::OutOfSequence;
    case AssemblyStatus::NoCompleteRecords: return CommandError::NoCompleteRecords;
    case AssemblyStatus::DegenerateResponse: return CommandError::DegenerateResponse;
    case AssemblyStatus::Damaged: return Outcome(CommandError::DamagedFile, result.damagedRecord);
  }
  return CommandError::DegenerateDataSet;
}

// The notice on the order of the records that an assembly stopped by it
// calls for: a stratum value that comes back after others shows a file not
// grouped by matched set, wherever the order of a stratum broke.
void noteOrderOfRecords(Session& session, const AnalysisStorage& storage, const AssemblyResult& assembly) {
  if (assembly.status != AssemblyStatus::DegenerateDataSet && assembly.status != AssemblyStatus::OutOfSequence) return;
  const std::optional<RecordPlace> returning =
      findReturningStratum(sourceOf(session), storage.valueStore, storage.characterValues);
  const bool returnedFirst =
      returning && (assembly.status == AssemblyStatus::DegenerateDataSet ||
                    returning->record < assembly.outOfSequence.record);
  if (returnedFirst) {
    noteReturningStratum(session, *returning);
  } else if (assembly.status == AssemblyStatus::OutOfSequence) {
    noteOutOfSequence(session, assembly.outOfSequence);
  }
}

// Whether two strata of the table show the same value: only then can a
// stratum have come back after others, and the file is read again to see.
// Strata whose values increase, as most files hold them, show none twice:
// only other tables are sorted to see, which on 50,000 pairs would cost
// every ESTIMATE a twentieth of its time.
bool stratumShownTwice(const AnalysisSet& analysis) {
  const auto id = [&](std::int32_t k) { return analysis.strata.at(static_cast<std::size_t>(k)).stratumId; };
  bool increasing = true;
  for (std::int32_t k = 1; k < analysis.stratumCount && increasing; ++k) {
    increasing = id(k - 1) < id(k);
  }
  if (increasing) return false;
  std::vector<std::int32_t> ids;
  try {
    ids.reserve(static_cast<std::size_t>(analysis.stratumCount));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::int32_t k = 0; k < analysis.stratumCount; ++k) {
    ids.push_back(id(k));
  }
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) != ids.end();
}

// What an assembled data set may surprise a newcomer with: cases coded
// below controls (the reverse of most data), and strata split because the
// records are not grouped by matched set.
void noteAssembledData(Session& session, const AnalysisStorage& storage, const AssemblyResult& assembly) {
  if (storage.analysis.caseCode < storage.analysis.controlCode) noteCodesFrom(session, assembly.codesFrom);
  if (!stratumShownTwice(storage.analysis)) return;
  if (const std::optional<RecordPlace> returning =
          findReturningStratum(sourceOf(session), storage.valueStore, storage.characterValues)) {
    noteReturningStratum(session, *returning);
  }
}

// On the screen, before the data summary that counts the records they made
// incomplete: how many values of the file were not numbers.
void sayNotNumbers(Session& session, std::int32_t count) {
  static const WidenedLayout kNotNumbers(
      LineLayout(R"((" Values that are not finite numbers, taken as missing:", 1X, I1))"),
      WidenedLayout::kWidest);
  writeLines(session.screen, kNotNumbers.forCounts({count}), {count});
}

}  // namespace

std::optional<Outcome> assembleAnalysis(Session& session, const AnalysisStorage& storage, AssemblyResult& assembly) {
  try {
    assembly = assembleAnalysisSet(sourceOf(session), storage.valueStore, storage.characterValues, storage.analysis);
  } catch (const std::bad_alloc&) {
    assembly.status = AssemblyStatus::TooLarge;
  }
  if (assembly.notNumbers > 0) sayNotNumbers(session, assembly.notNumbers);
  if (const Outcome outcome = assemblyOutcome(assembly, storage.analysis); outcome.failed()) {
    // The screen calls a file whose read failed damaged at the record it
    // stopped in; the notice gives the system's reason.
    const std::optional<std::string> failure = session.activeFile->failure();
    if (assembly.status == AssemblyStatus::Damaged && failure) {
      noteDataFileUnread(session, openedFileName(session), *failure);
    }
    noteOrderOfRecords(session, storage, assembly);
    return outcome;
  }
  if (assembly.status == AssemblyStatus::TooLarge) {
    sayDataSetTooLarge(session);
    if (assembly.fullTable == FullTable::ValueStore) noteFixedLimit(session, FixedLimit::ValueStore);
    if (assembly.fullTable == FullTable::StratumTable) noteFixedLimit(session, FixedLimit::Strata);
    return Outcome::success();
  }
  return std::nullopt;
}

void showAnalysis(Session& session, const AnalysisStorage& storage, const AssemblyResult& assembly) {
  OutputUnit& results = *session.resultsDestination;
  printDataSummary(storage.analysis, results, session.limits.extended);
  printStrata(storage.analysis, results, session.limits.extended, kMaxStrata);
  noteAssembledData(session, storage, assembly);
}

}  // namespace pellucida
