// ESTIMATE: assembles the matched sets from the active file, fits the model
// and prints the report.
#include "model/analysis_fit.h"
#include "model/analysis_set.h"
#include "model/analysis_summary.h"
#include "model/fit_progress.h"
#include "model/fit_report.h"
#include "session/commands/handlers.h"
#include "session/session.h"

namespace pellucida {

namespace {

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
  }
  return CommandError::DegenerateDataSet;
}

// The error that a fit's status calls for, or success.
Outcome fitOutcome(FitStatus status) {
  switch (status) {
    case FitStatus::Converged: return Outcome::success();
    case FitStatus::IterationLimit:
    case FitStatus::Collapsed: return CommandError::DidNotConverge;
    case FitStatus::FactorisationFailed: return CommandError::NotInvertible;
    case FitStatus::SizeLimitExceeded: return CommandError::StratumTooLarge;
  }
  return CommandError::NotInvertible;
}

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
  if (!session.analysis.controlsFirst) return;
  for (int i = 1; i <= session.analysis.termCount; ++i) session.reportBlock.B(i) = -session.reportBlock.B(i);
}

}  // namespace

Outcome estimateCommand(Session& session) {
  static const LineLayout kTooLarge(R"((" This data set is too large.", /))");
  if (!session.modelSpecified) return CommandError::NoModel;
  if (!session.activeFileOpen) return CommandError::NoActiveFile;
  // Without a stratum ESTIMATE once did nothing at all, and said nothing.
  if (!session.stratumSet) return CommandError::NoStratum;
  session.baseModelFitted = false;

  const AssemblySource source{*session.activeFile, session.directory,    session.model,
                              session.stratumVariable, session.missingValue, session.controlsFirst};
  const AssemblyResult assembly =
      assembleAnalysisSet(source, session.valueStore, session.characterValues, session.analysis);
  if (const Outcome outcome = assemblyOutcome(assembly, session.analysis); outcome.failed()) return outcome;
  if (assembly.status == AssemblyStatus::TooLarge) {
    writeLines(session.screen, kTooLarge);
    return Outcome::success();
  }

  OutputUnit& results = *session.resultsDestination;
  printDataSummary(session.analysis, results);
  session.lastFit.coefficients.fill(0.0);
  printStratumTable(session.analysis, results);
  FitProgressLines progress(results, session.printIterations);
  progress.printHeader(session.tolerance);
  fitAnalysis({session.analysis, session.valueStore, session.termOrder}, session.tolerance, session.lastFit, &progress);
  // A model without terms has no information matrix to invert: the fit
  // reports its empty inversion as a failure, but there is nothing to
  // estimate and the report of the empty model follows.
  const bool nothingToInvert =
      session.analysis.termCount == 0 && session.lastFit.status == FitStatus::FactorisationFailed;
  if (const Outcome outcome = fitOutcome(session.lastFit.status); outcome.failed() && !nothingToInvert) {
    return outcome;
  }

  fillReportBlock(session);
  reverseSignsUnderControls(session);
  printFitReport({session.model, session.directory, session.reportBlock, session.confidenceLevel,
                  session.lastFit.scoreStatistic, session.lastFit.lrStatistic},
                 results);
  reverseSignsUnderControls(session);
  session.baseModelFitted = true;
  return Outcome::success();
}

}  // namespace pellucida
