// ESTIMATE: assembles the matched sets from the active file, fits the model
// and prints the report.
#include <optional>
#include <utility>

#include "model/analysis_set.h"
#include "model/estimate_analysis.h"
#include "model/fit_progress.h"
#include "model/fit_report.h"
#include "model/separation_report.h"
#include "session/commands/analysis_assembly.h"
#include "session/commands/handlers.h"
#include "session/notices.h"
#include "session/session.h"

namespace pellucida {

namespace {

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

// The refits of a Firth fit that climbed to a higher maximum, each after
// the line that says why, their steps counted from 2 again.
void printRefits(const Session& session, const EstimateReport& report) {
  for (const HigherRefit& refit : report.refits) {
    FitProgressLines shown(*session.resultsDestination, session.printIterations);
    shown.printRestart();
    for (const RecordedStep& step : refit.steps) shown.iterated(step.iteration());
  }
}

}  // namespace

void sayDataSetTooLarge(Session& session) {
  static const LineLayout kTooLarge(R"((" This data set is too large.", /))");
  writeLines(session.screen, kTooLarge);
}

Outcome estimateCommand(Session& session) {
  if (!session.modelSpecified) return CommandError::NoModel;
  if (!session.activeFileOpen) return CommandError::NoActiveFile;
  // Without a stratum ESTIMATE once did nothing at all, and said nothing.
  if (!session.stratumSet) return CommandError::NoStratum;
  session.baseModelFitted = false;

  const AnalysisStorage storage{session.analysis, session.valueStore, session.characterValues};
  AssemblyResult assembly;
  if (const std::optional<Outcome> stopped = assembleAnalysis(session, storage, assembly)) return *stopped;
  const AnalysisData data{session.analysis, session.valueStore, session.termOrder, session.limits};
  if (session.limits.extended && !fitFitsInMemory(data, session.penalty)) {
    sayDataSetTooLarge(session);
    return Outcome::success();
  }

  OutputUnit& results = *session.resultsDestination;
  showAnalysis(session, storage, assembly);
  ProgressNotice notice(session.devices.elapsed, session.devices.errors, session.analysis.stratumCount);
  FitProgressLines progress(results, session.printIterations, &notice);
  progress.printHeader(session.tolerance);
  EstimateReport report =
      estimateAnalysis(data, {session.tolerance, session.confidenceLevel, session.penalty}, &progress, &notice);
  session.lastFit = std::move(report.fit);
  if (report.end == EstimateEnd::FitOutOfMemory) {
    sayDataSetTooLarge(session);
    return Outcome::success();
  }
  if (session.limits.extended) noteTermsTooSmall(session);
  // Separated data are a result, not a failure: a batch goes on, to
  // PENALTY FIRTH perhaps; nothing is fitted for LR or DROP.
  if (report.end == EstimateEnd::Separated) {
    printSeparation(session.model, session.directory, report.separation.infinite, results);
    return Outcome::success();
  }
  if (report.end == EstimateEnd::FitFailed) {
    const FitStatus status = session.lastFit.status;
    // Why the fit was refused first, then what would take it further.
    const bool extendedFitsIt = noteRefusedFit(session);
    if (status == FitStatus::SizeLimitExceeded && !session.limits.extended) {
      noteFixedLimit(session, FixedLimit::RecordsPerStratum);
    } else if (!session.limits.extended && !extendedFitsIt) {
      noteSeparationUndecided(session);
    }
    return fitOutcome(status);
  }
  if (!session.limits.extended) noteCollinearTerms(session);
  printRefits(session, report);
  if (report.end == EstimateEnd::AdditionsOutOfMemory) {
    sayDataSetTooLarge(session);
    return Outcome::success();
  }
  const FitDetails details{session.penalty, report.logLikelihoodStart, report.logLikelihood, report.tests,
                           report.limits};
  printFitReport({session.model, session.directory, reportBlock(session.lastFit, session.analysis.controlsFirst),
                  session.confidenceLevel, session.lastFit.scoreStatistic, session.lastFit.lrStatistic,
                  session.limits.extended ? &details : nullptr},
                 results);
  session.baseModelFitted = true;
  session.fittedPenalty = session.penalty;
  return Outcome::success();
}

}  // namespace pellucida
