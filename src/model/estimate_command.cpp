// ESTIMATE: assembles the matched sets from the active file, fits the model
// and prints the report.
#include <algorithm>
#include <cmath>
#include <optional>

#include "datafile/sys_file_reader.h"
#include "model/analysis_fit.h"
#include "report/fit_report.h"
#include "session/handlers.h"
#include "session/session.h"

namespace pellucida {

namespace {

// Reads the next record of the active file into the value store and the character values; the
// loops stop when it returns false.
bool readCase(Session& session) {
  return readSysRecord(*session.activeFile, session.directory, std::span<double>(session.valueStore),
                       session.characterValues);
}

// Positions are 1-based: position 1 is element 0 of the store, and at() throws for a position
// outside it.
double valueOf(const Session& session, int position) {
  return session.valueStore.at(static_cast<std::size_t>(position - 1));
}

// The printed identifier of a stratum: its value without the fraction,
// keeping the low 32 bits of a whole number beyond the 32-bit range.
std::int32_t stratumIdentifier(double value) {
  // Examples: 4294967297.5 truncates to 4294967297, the fmod leaves 1, and the result is 1;
  // 3000000000 keeps its 32 bits and reads back as -1294967296; -1.5 becomes -1.
  if (!std::isfinite(value)) return 0;
  const double whole = std::fmod(std::trunc(value), 4294967296.0);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(whole)));
}

// The first pass: the two response codes, from the first stratum whose
// records show two different responses. Nothing when no stratum does.
std::optional<std::pair<double, double>> findResponseCodes(Session& session) {
  // A stratum here is a run of consecutive records with the same stratum value; records missing
  // the response or the stratum are skipped and never start a run.
  const double missing = session.missingValue;
  double current = missing;
  double first = 0.0;
  // The header is read again before each pass over the records, as assemble does for the second
  // pass.
  readSysHeader(*session.activeFile, session.directory);
  while (readCase(session)) {
    const double y = valueOf(session, session.model.responseVariable);
    const double s = valueOf(session, session.stratumVariable);
    if (y == missing || s == missing) continue;
    if (s != current) {
      current = s;
      first = y;
      continue;
    }
    // Example: a stratum whose records respond 1, 1, 0 yields the pair (1, 0), the first response
    // of the run and then the first one that differs.
    if (y != first) return std::make_pair(first, y);
  }
  return std::nullopt;
}

// A record is complete when its response, its stratum and every named term variable differ from
// the session's missing value, compared exactly.
bool isComplete(const Session& session) {
  const double missing = session.missingValue;
  if (valueOf(session, session.model.responseVariable) == missing) return false;
  if (valueOf(session, session.stratumVariable) == missing) return false;
  for (int k = 1; k <= session.model.nameCount; ++k) {
    if (valueOf(session, session.model.termVariable(k)) == missing) return false;
  }
  return true;
}

// Stores the record's term values, each the product of its group's variables.
void appendRow(Session& session, std::size_t start) {
  // Names joined to the next one multiply into one term: for names A, B, C with only A joined, the
  // slot at start gets A*B and the next slot gets C.
  const ModelSpec& model = session.model;
  std::size_t slot = start;
  double product = 1.0;
  bool firstFactor = true;
  for (int k = 1; k <= model.nameCount; ++k) {
    const double value = valueOf(session, model.termVariable(k));
    product = firstFactor ? value : product * value;
    firstFactor = false;
    if (!model.joins(k)) {
      session.valueStore.at(slot++) = product;
      firstFactor = true;
    }
  }
}

// TooLarge means the message went to the screen and ESTIMATE ends as a success with nothing
// printed to the results.
enum class Assembly { Complete, TooLarge };

// The second pass: complete records, strata, the order rule and the rows.
Outcome assemble(Session& session, Assembly& assembly) {
  static const LineLayout kTooLarge(R"((" This data set is too large.", /))");
  AnalysisSet& analysis = session.analysis;
  const int variableCount = session.directory.variableCount;
  const int p = session.model.termCount;
  // Each complete record is allowed p + 2 values of the store beyond the current record's
  // variables; for example, 10000 values, 40 variables and 3 terms allow (10000 - 40) / 5 = 1992
  // records.
  const int capacity = (kValueStoreSize - variableCount) / (p + 2);
  const double missing = session.missingValue;

  readSysHeader(*session.activeFile, session.directory);
  double current = missing;
  // The rows start right after the slots that hold the current record, matching rowsStart.
  auto next = static_cast<std::size_t>(variableCount);
  double total = 0.0;
  analysis.rowsStart = variableCount;
  analysis.termCount = p;
  analysis.controlsFirst = session.controlsFirst;
  analysis.directory = session.directory;
  analysis.recordsRead = 0;
  analysis.completeRecords = 0;
  analysis.caseTotal = 0.0;
  analysis.stratumCount = 0;
  bool previousWasCase = false;
  bool hasPrevious = false;

  assembly = Assembly::Complete;
  while (readCase(session)) {
    ++analysis.recordsRead;
    if (!isComplete(session)) continue;
    const double y = valueOf(session, session.model.responseVariable);
    // Any complete record with a third response value ends the command, naming the case code, the
    // control code and the new value.
    if (y != analysis.caseCode && y != analysis.controlCode) {
      return Outcome(CommandError::ThreeResponseValues, {analysis.caseCode, analysis.controlCode, y});
    }
    const bool isCase = y == analysis.caseCode;
    // From here on, the record's response slot holds 1 for a case and 0 for a control.
    session.valueStore.at(static_cast<std::size_t>(session.model.responseVariable - 1)) = isCase ? 1.0 : 0.0;

    // The count rises before the test, so the record one beyond the capacity is the one refused.
    if (++analysis.completeRecords > capacity) {
      writeLines(session.screen, kTooLarge);
      assembly = Assembly::TooLarge;
      return Outcome::success();
    }
    const double s = valueOf(session, session.stratumVariable);
    // A stratum value that returns after a different one starts a new row of the stratum table,
    // not the old one.
    if (s != current || analysis.stratumCount == 0) {
      // The stratum table is full: refused like a store that is full.
      if (analysis.stratumCount == kMaxStrata) {
        writeLines(session.screen, kTooLarge);
        assembly = Assembly::TooLarge;
        return Outcome::success();
      }
      current = s;
      analysis.strata.at(static_cast<std::size_t>(analysis.stratumCount++)) = {stratumIdentifier(s), 0, 0};
      // The order rule starts afresh in each stratum.
      hasPrevious = false;
    }
    StratumRow& stratum = analysis.strata.at(static_cast<std::size_t>(analysis.stratumCount - 1));
    ++(isCase ? stratum.caseCount : stratum.controlCount);
    total += 1.0;
    if (isCase) analysis.caseTotal += 1.0;

    // Within a stratum all records of the leading group come first.
    if (hasPrevious && previousWasCase != isCase && isCase != session.controlsFirst) {
      return CommandError::OutOfSequence;
    }
    hasPrevious = true;
    previousWasCase = isCase;

    // The record's p term values follow the rows already stored.
    appendRow(session, next);
    next += static_cast<std::size_t>(p);
  }

  if (analysis.completeRecords == 0) return CommandError::NoCompleteRecords;
  analysis.controlTotal = total - analysis.caseTotal;
  // Written as negated tests so that every complete record falling in one group fails the check.
  if (!(analysis.caseTotal > 0.0) || !(analysis.controlTotal > 0.0)) return CommandError::DegenerateResponse;
  return Outcome::success();
}

// The count of records missing a variable is the records read minus the complete ones, and the
// case and control codes print in F4.1 fields.
void printDataSummary(Session& session) {
  static const LineLayout kRecords(R"((/, 1X, I6, " records were read.", /, 1X, I6, " were missing one or more study variables.", /, 1X, I6, " were complete."))");
  static const LineLayout kGroups(R"((7X, " There were", I6, " cases (", F4.1, ") and", I6, " controls (", F4.1, ")."))");
  const AnalysisSet& analysis = session.analysis;
  OutputUnit& results = *session.resultsDestination;
  writeLines(results, kRecords,
             {analysis.recordsRead, analysis.recordsRead - analysis.completeRecords, analysis.completeRecords});
  writeLines(results, kGroups,
             {static_cast<std::int32_t>(analysis.caseTotal), analysis.caseCode,
              static_cast<std::int32_t>(analysis.controlTotal), analysis.controlCode});
}

// Fifteen strata per block of three lines; for example, 32 strata print as strata 0–14, 15–29 and
// 30–31.
void printStratumTable(Session& session) {
  static const LineLayout kStrata(R"((/, "  Stratum ", 15I4))");
  static const LineLayout kCases(R"(("    Cases ", 15I4))");
  static const LineLayout kControls(R"((" Controls ", 15I4))");
  constexpr int kBlock = 15;
  const AnalysisSet& analysis = session.analysis;
  OutputUnit& results = *session.resultsDestination;
  for (int first = 0; first < analysis.stratumCount; first += kBlock) {
    const int last = std::min(first + kBlock, analysis.stratumCount);
    FormatValues ids;
    FormatValues cases;
    FormatValues controls;
    for (int k = first; k < last; ++k) {
      const StratumRow& row = analysis.strata.at(static_cast<std::size_t>(k));
      ids.add(row.stratumId);
      cases.add(row.caseCount);
      controls.add(row.controlCount);
    }
    writeLines(results, kStrata, ids);
    writeLines(results, kCases, cases);
    writeLines(results, kControls, controls);
  }
}

// Only the lower triangle, j <= i, of the covariance is copied; B and COV take 1-based indices.
void fillReportBlock(Session& session) {
  const int p = session.analysis.termCount;
  for (int i = 1; i <= p; ++i) {
    session.reportBlock.B(i) = session.lastFit.coefficients.at(static_cast<std::size_t>(i - 1));
    for (int j = 1; j <= i; ++j) session.reportBlock.COV(i, j) = session.lastFit.covariance(i, j);
  }
}

// Under CONTROLS the fit estimated the coefficients of the controls' sets;
// the report shows those of the cases.
void reverseSignsUnderControls(Session& session) {
  // Negating is its own inverse, so the second call after printing restores the signs the fit
  // estimated.
  if (!session.analysis.controlsFirst) return;
  for (int i = 1; i <= session.analysis.termCount; ++i) session.reportBlock.B(i) = -session.reportBlock.B(i);
}

}  // namespace

// Clears baseModelFitted before any work, so that any return short of the printed report leaves no
// base model marked as fitted.
Outcome estimateCommand(Session& session) {
  if (!session.modelSpecified) return CommandError::NoModel;
  if (!session.activeFileOpen) return CommandError::NoActiveFile;
  // Without a stratum ESTIMATE once did nothing at all, and said nothing.
  if (!session.stratumSet) return CommandError::NoStratum;
  session.baseModelFitted = false;

  const std::optional<std::pair<double, double>> codes = findResponseCodes(session);
  if (!codes) return CommandError::DegenerateDataSet;
  // Example: a first pair of (1, 0) makes 1 the case code and 0 the control code; under CONTROLS
  // the two are swapped.
  session.analysis.caseCode = session.controlsFirst ? codes->second : codes->first;
  session.analysis.controlCode = session.controlsFirst ? codes->first : codes->second;

  Assembly assembly = Assembly::Complete;
  if (const Outcome outcome = assemble(session, assembly); outcome.failed()) return outcome;
  // The screen has already been told the data set is too large, and no report follows.
  if (assembly == Assembly::TooLarge) return Outcome::success();

  printDataSummary(session);
  // The fit starts from all coefficients at zero.
  session.lastFit.coefficients.fill(0.0);
  printStratumTable(session);
  fitAnalysis(session, session.lastFit, false, session.printIterations);
  // A model without terms has no information matrix to invert: the fit
  // reports its empty inversion as a failure, but there is nothing to
  // estimate and the report of the empty model follows.
  const bool nothingToInvert =
      session.analysis.termCount == 0 && session.lastFit.status == FitStatus::FactorisationFailed;
  // fitOutcome turns the fit's status into the command's outcome; a failure ends the command
  // unless the model has no terms.
  if (const Outcome outcome = fitOutcome(session.lastFit.status); outcome.failed() && !nothingToInvert) {
    return outcome;
  }

  fillReportBlock(session);
  reverseSignsUnderControls(session);
  printFitReport({session.model, session.directory, session.reportBlock, session.confidenceLevel,
                  session.lastFit.scoreStatistic, session.lastFit.lrStatistic},
                 *session.resultsDestination);
  reverseSignsUnderControls(session);
  // Set only once the report has printed.
  session.baseModelFitted = true;
  return Outcome::success();
}

}  // namespace pellucida
