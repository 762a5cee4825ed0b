#include "model/estimate_analysis.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "model/analysis_set.h"
#include "model/fit_progress.h"

namespace pellucida {

namespace {

// A refit's steps, kept as the fit tells of them.
class StepRecorder final : public FitProgress {
 public:
  void iterated(const FitIteration& iteration) override {
    steps_.push_back({iteration.number, iteration.criterion, iteration.meetsTolerance,
                      {iteration.coefficients.begin(), iteration.coefficients.end()}});
  }
  std::vector<RecordedStep> take() { return std::move(steps_); }

 private:
  std::vector<RecordedStep> steps_;
};

// A converged fit whose estimate may not exist: the log-likelihood stops
// rising in its last digit while a coefficient runs off along a separating
// direction, and the information of that coefficient falls towards zero.
// Its sign is a standard error that is not finite, or that would not print
// (the report's field holds less than 1E8), or a thousand times the
// coefficient (at least 1), or a coefficient that left zero without any
// information at all. Only a question: the decision is exact.
bool estimateMayNotExist(const FitResult& fit, std::int32_t terms) {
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
// exist, decided exactly; true, with the decision in `report`, when they do
// not. Kept off fits with ordinary standard errors for its cost; memory
// refused leaves the question undecided.
bool decideSeparation(const AnalysisData& data, Penalty penalty, EstimateReport& report) {
  if (!data.limits.extended || penalty != Penalty::None || data.analysis.termCount < 1) return false;
  const FitStatus status = report.fit.status;
  const bool failed =
      status == FitStatus::IterationLimit || status == FitStatus::Collapsed || status == FitStatus::FactorisationFailed;
  const bool suspect = status == FitStatus::Converged && estimateMayNotExist(report.fit, data.analysis.termCount);
  if (!failed && !suspect) return false;
  try {
    report.separation = analysisSeparation(data);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return report.separation.status == SeparationStatus::Decided && !report.separation.estimateExists;
}

// Refits the whole model under Firth's penalty from `start`: true when it
// converged above the reported fit's maximum by more than rounding, the
// fit then replaced and the refit's steps kept. The LR and score lines stay
// those at zero, where the first fit started.
bool climbHigher(const AnalysisData& data, double tolerance, std::span<const double> start, EstimateReport& report) {
  FitResult& fit = report.fit;
  FitResult refit(fit.room());
  std::copy(start.begin(), start.end(), refit.coefficients.begin());
  StepRecorder steps;
  fitAnalysis(data, tolerance, refit, &steps, Penalty::Firth);
  if (refit.status != FitStatus::Converged || !aboveMaximum(refit.logLikelihood, fit.logLikelihood)) return false;
  report.refits.push_back({steps.take()});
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
// estimate, a bounded number of times (docs/firth.md, "Restricted fits").
void firthTestsAndLimits(const AnalysisData& data, const EstimateOptions& options, EstimateReport& report) {
  constexpr std::int32_t kMostRestarts = 3;
  for (std::int32_t restart = 0;; ++restart) {
    const bool last = restart == kMostRestarts;
    HigherMaximum higher;
    report.tests = singleTermTests(data, options.tolerance, Penalty::Firth, report.fit, last ? nullptr : &higher);
    if (!higher.coefficients.empty() && climbHigher(data, options.tolerance, higher.coefficients, report)) continue;
    report.limits = profileLikelihoodLimits(data, options.tolerance, Penalty::Firth, report.fit,
                                            options.confidenceLevel, last ? nullptr : &higher);
    if (!higher.coefficients.empty() && climbHigher(data, options.tolerance, higher.coefficients, report)) continue;
    if (last) return;
    // The first start that climbs higher; any higher maximum beyond it is
    // looked for again from the new estimate.
    const auto climbs = [&](const std::vector<double>& start) {
      return climbHigher(data, options.tolerance, start, report);
    };
    if (std::none_of(higher.atLimits.begin(), higher.atLimits.end(), climbs)) return;
  }
}

// What the report adds under the extended limits, computed before its
// first line.
void reportAdditions(const AnalysisData& data, const EstimateOptions& options, EstimateReport& report) {
  if (options.penalty == Penalty::Firth) firthTestsAndLimits(data, options, report);
  report.logLikelihoodStart = report.fit.logLikelihoodStart;
  report.logLikelihood = report.fit.logLikelihood;
  // A model without terms has nothing to fit: its log-likelihood is the
  // same at zero and at the estimate, and the fit never evaluated it.
  if (data.analysis.termCount == 0) {
    report.logLikelihoodStart = analysisLogLikelihood(data, {}, options.penalty);
    report.logLikelihood = report.logLikelihoodStart;
  }
}

}  // namespace

EstimateReport estimateAnalysis(const AnalysisData& data, const EstimateOptions& options, FitProgress* progress,
                                ProgressNotice* notice) {
  EstimateReport report;
  // Storage sized for the model: under the fixed limits as large as their
  // largest model, as it always was.
  const std::int32_t room = data.limits.extended ? data.analysis.termCount : data.limits.maxTerms;
  try {
    report.fit = FitResult(room);
    fitAnalysis(data, options.tolerance, report.fit, progress, options.penalty);
  } catch (const std::bad_alloc&) {
    report.end = EstimateEnd::FitOutOfMemory;
  }
  if (notice != nullptr) notice->finish();
  if (report.end == EstimateEnd::FitOutOfMemory) return report;

  const FitStatus status = report.fit.status;
  const bool nothingToInvert = data.analysis.termCount == 0 && status == FitStatus::FactorisationFailed;
  const bool failed = status != FitStatus::Converged && !nothingToInvert;
  // Separated data are a result, not a failure.
  if (decideSeparation(data, options.penalty, report)) {
    report.end = EstimateEnd::Separated;
    return report;
  }
  if (failed) {
    report.end = EstimateEnd::FitFailed;
    return report;
  }
  if (!data.limits.extended) return report;
  try {
    reportAdditions(data, options, report);
  } catch (const std::bad_alloc&) {
    report.end = EstimateEnd::AdditionsOutOfMemory;
  }
  return report;
}

bool fitFitsInMemory(const AnalysisData& data, Penalty penalty) {
  const std::uint64_t assembled = assembledBytes(data.analysis);
  const std::uint64_t ceiling = data.limits.memoryCeiling;
  return assembled <= ceiling && fitBytes(data, penalty) <= ceiling - assembled;
}

}  // namespace pellucida
