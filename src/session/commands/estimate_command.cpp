// ESTIMATE: assembles the matched sets from the active file, fits the model
// and prints the report.
#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/analysis_fit.h"
#include "model/analysis_set.h"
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

// Under the extended limits: whether the fit's working storage stays within
// the memory ceiling beside the analysis set.
bool fitFitsInMemory(const Session& session) {
  const AnalysisSet& analysis = session.analysis;
  const std::uint64_t assembled =
      analysisBytes(analysis.rowsStart, static_cast<std::uint64_t>(analysis.completeRecords), analysis.termCount,
                    static_cast<std::uint64_t>(analysis.stratumCount));
  const std::uint64_t ceiling = session.limits.memoryCeiling;
  return assembled <= ceiling && fitWorkspaceBytes(analysis, session.penalty, session.limits.threads) <= ceiling - assembled;
}

// Runs the fit from zero in storage sized for the model: under the fixed
// limits as large as their largest model, as it always was; false when its
// memory could not be had.
bool runFit(Session& session, FitProgressLines& progress) {
  const AnalysisData data{session.analysis, session.valueStore, session.termOrder, session.limits};
  const std::int32_t room = session.limits.extended ? session.analysis.termCount : session.limits.maxTerms;
  try {
    session.lastFit = FitResult(room);
    fitAnalysis(data, session.tolerance, session.lastFit, &progress, session.penalty);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A converged fit whose estimate may not exist: the log-likelihood stops
// rising in its last digit while a coefficient runs off along a separating
// direction, and the information of that coefficient falls towards zero.
// Its sign is a standard error that is not finite, or that would not print
// (the report's field holds less than 1E8), or a thousand times the
// coefficient (at least 1), or a coefficient that left zero without any
// information at all. Only a question: the decision is exact.
bool estimateLooksInfinite(const FitResult& fit, std::int32_t terms) {
  constexpr double kUnprintableError = 1.0e8;
  constexpr double kErrorToCoefficient = 1.0e3;
  for (int j = 1; j <= terms; ++j) {
    const double variance = fit.covariance(j, j);
    const double b = std::abs(fit.coefficients[static_cast<std::size_t>(j - 1)]);
    if (!std::isfinite(variance) || (variance <= 0.0 && b != 0.0)) return true;
    const double se = std::sqrt(variance);
    if (se >= kUnprintableError || se > kErrorToCoefficient * std::max(1.0, b)) return true;
  }
  return false;
}

// Under the extended limits, when a maximum likelihood fit did not end at a
// maximum, or ended at what only looks like one: whether the estimates
// exist, decided exactly. When they do not, the results say so, and which
// terms go to infinity, in place of the report; true then. Kept off fits
// with ordinary standard errors for its cost.
bool reportSeparation(Session& session) {
  if (!session.limits.extended || session.penalty != Penalty::None || session.analysis.termCount < 1) return false;
  const FitStatus status = session.lastFit.status;
  const bool failed =
      status == FitStatus::IterationLimit || status == FitStatus::Collapsed || status == FitStatus::FactorisationFailed;
  const bool suspect =
      status == FitStatus::Converged && estimateLooksInfinite(session.lastFit, session.analysis.termCount);
  if (!failed && !suspect) return false;
  const AnalysisData data{session.analysis, session.valueStore, session.termOrder, session.limits};
  SeparationResult separation;
  try {
    separation = analysisSeparation(data);
  } catch (const std::bad_alloc&) {
    return false;  // undecided: the design's message, or the report
  }
  if (separation.status != SeparationStatus::Decided || separation.estimateExists) return false;
  printSeparation(session.model, session.directory, separation.infinite, *session.resultsDestination);
  return true;
}

// Under the extended limits: what the report adds, computed before its
// first line. Under Firth's penalty the P values are those of the
// penalised likelihood-ratio tests and the limits the profile penalised
// likelihood limits.
struct ReportExtras {
  std::vector<TermTest> tests;
  std::vector<ProfileInterval> limits;
  FitDetails details;
};

// A refit's steps, kept until it is known whether the refit is the one
// reported: only then are they shown.
class KeptSteps final : public FitProgress {
 public:
  void iterated(const FitIteration& iteration) override {
    steps_.push_back({iteration, {iteration.coefficients.begin(), iteration.coefficients.end()}});
  }
  void showTo(FitProgress& progress) const {
    for (const Step& step : steps_) {
      FitIteration iteration = step.iteration;
      iteration.coefficients = step.coefficients;
      progress.iterated(iteration);
    }
  }

 private:
  struct Step {
    FitIteration iteration;
    std::vector<double> coefficients;
  };
  std::vector<Step> steps_;
};

// Refits the whole model under Firth's penalty from `start`: true when it
// converged above the fit's maximum by more than rounding, the fit then
// replaced and the refit's steps shown after a line that says why. The LR
// and score lines stay those at zero, where the first fit started.
bool climbHigher(Session& session, const AnalysisData& data, std::span<const double> start) {
  FitResult& fit = session.lastFit;
  FitResult refit(fit.room());
  std::copy(start.begin(), start.end(), refit.coefficients.begin());
  KeptSteps steps;
  fitAnalysis(data, session.tolerance, refit, &steps, Penalty::Firth);
  if (refit.status != FitStatus::Converged || !aboveMaximum(refit.logLikelihood, fit.logLikelihood)) return false;
  FitProgressLines shown(*session.resultsDestination, session.printIterations);
  shown.printRestart();
  steps.showTo(shown);
  refit.logLikelihoodStart = fit.logLikelihoodStart;
  refit.scoreStatistic = fit.scoreStatistic;
  refit.lrStatistic = 2.0 * (refit.logLikelihood - fit.logLikelihoodStart);
  fit = std::move(refit);
  return true;
}

// Firth's tests and limits. Their restricted fits search along each
// coefficient; one that ends above the fit's maximum shows that the fit
// stopped at a lower local maximum of the penalised likelihood, and the
// model is refitted from there, the tests and limits redone from the new
// estimate, a bounded number of times.
void firthExtras(Session& session, ReportExtras& extras) {
  const AnalysisData data{session.analysis, session.valueStore, session.termOrder, session.limits};
  constexpr std::int32_t kMostRestarts = 3;
  for (std::int32_t restart = 0;; ++restart) {
    const bool last = restart == kMostRestarts;
    HigherMaximum higher;
    extras.tests = singleTermTests(data, session.tolerance, Penalty::Firth, session.lastFit, last ? nullptr : &higher);
    if (!higher.coefficients.empty() && climbHigher(session, data, higher.coefficients)) continue;
    extras.limits = profileLikelihoodLimits(data, session.tolerance, Penalty::Firth, session.lastFit,
                                            session.confidenceLevel, last ? nullptr : &higher);
    if (!higher.coefficients.empty() && climbHigher(session, data, higher.coefficients)) continue;
    if (last) return;
    // The first start that climbs higher; any higher maximum beyond it is
    // looked for again from the new estimate.
    const auto climbs = [&](const std::vector<double>& start) { return climbHigher(session, data, start); };
    if (std::none_of(higher.atLimits.begin(), higher.atLimits.end(), climbs)) return;
  }
}

void computeExtras(Session& session, ReportExtras& extras) {
  if (session.penalty == Penalty::Firth) firthExtras(session, extras);
  const FitResult& fit = session.lastFit;
  extras.details = {session.penalty, fit.logLikelihoodStart, fit.logLikelihood, extras.tests, extras.limits};
  // A model without terms has nothing to fit: its log-likelihood is the
  // same at zero and at the estimate, and the fit never evaluated it.
  if (session.analysis.termCount == 0) {
    const AnalysisData data{session.analysis, session.valueStore, session.termOrder, session.limits};
    extras.details.logLikelihoodStart = analysisLogLikelihood(data, {}, session.penalty);
    extras.details.logLikelihood = extras.details.logLikelihoodStart;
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
  if (session.limits.extended && !fitFitsInMemory(session)) {
    sayDataSetTooLarge(session);
    return Outcome::success();
  }

  OutputUnit& results = *session.resultsDestination;
  showAnalysis(session, storage, assembly);
  ProgressNotice notice(session.devices.elapsed, session.devices.errors, session.analysis.stratumCount);
  FitProgressLines progress(results, session.printIterations, &notice);
  progress.printHeader(session.tolerance);
  const bool fitted = runFit(session, progress);
  notice.finish();
  if (!fitted) {
    sayDataSetTooLarge(session);
    return Outcome::success();
  }
  if (session.limits.extended) noteTermsTooSmall(session);
  // A model without terms has no information matrix to invert: the fit
  // reports its empty inversion as a failure, but there is nothing to
  // estimate and the report of the empty model follows.
  const FitStatus status = session.lastFit.status;
  const bool nothingToInvert = session.analysis.termCount == 0 && status == FitStatus::FactorisationFailed;
  if (const Outcome outcome = fitOutcome(status); outcome.failed() && !nothingToInvert) {
    // Separated data are a result, not a failure: a batch goes on, to
    // PENALTY FIRTH perhaps; nothing is fitted for LR or DROP.
    if (reportSeparation(session)) return Outcome::success();
    // Why the fit was refused first, then what would take it further.
    const bool extendedFitsIt = noteRefusedFit(session);
    if (status == FitStatus::SizeLimitExceeded && !session.limits.extended) {
      noteFixedLimit(session, FixedLimit::RecordsPerStratum);
    } else if (!session.limits.extended && !extendedFitsIt) {
      noteSeparationUndecided(session);
    }
    return outcome;
  }
  // Converged on separated data: the same message, and nothing fitted.
  if (reportSeparation(session)) return Outcome::success();
  if (!session.limits.extended) noteCollinearTerms(session);

  ReportExtras extras;
  if (session.limits.extended) {
    try {
      computeExtras(session, extras);
    } catch (const std::bad_alloc&) {
      sayDataSetTooLarge(session);
      return Outcome::success();
    }
  }
  printFitReport({session.model, session.directory, reportBlock(session.lastFit, session.analysis.controlsFirst),
                  session.confidenceLevel, session.lastFit.scoreStatistic, session.lastFit.lrStatistic,
                  session.limits.extended ? &extras.details : nullptr},
                 results);
  session.baseModelFitted = true;
  session.fittedPenalty = session.penalty;
  return Outcome::success();
}

}  // namespace pellucida
