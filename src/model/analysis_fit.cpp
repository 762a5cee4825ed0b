#include "model/analysis_fit.h"

#include <algorithm>
#include <vector>

#include "estimation/fit/aliased_terms.h"

namespace pellucida {

namespace {

// The fit's view of the analysis set, with the group that leads within each
// stratum being the one under which the analysis was assembled.
class AnalysisInput {
 public:
  // Whether the data's judgement of the terms is made: under the extended
  // limits for every fit, and left to the fit when only its storage is
  // measured.
  enum class Judgement { Made, Left };

  AnalysisInput(const AnalysisData& data, double tolerance, Penalty penalty = Penalty::None,
                Judgement judgement = Judgement::Made) {
    const AnalysisSet& analysis = data.analysis;
    const auto strata = static_cast<std::size_t>(analysis.stratumCount);
    leading_.resize(strata);
    trailing_.resize(strata);
    for (std::size_t i = 0; i < strata; ++i) {
      const StratumRow& row = analysis.strata.at(i);
      leading_.at(i) = analysis.controlsFirst ? row.controlCount : row.caseCount;
      trailing_.at(i) = analysis.controlsFirst ? row.caseCount : row.controlCount;
    }
    const auto values =
        static_cast<std::size_t>(analysis.completeRecords) * static_cast<std::size_t>(analysis.termCount);
    input_.stratumCount = analysis.stratumCount;
    input_.leadingCount = leading_;
    input_.trailingCount = trailing_;
    input_.recordCount = analysis.completeRecords;
    input_.termCount = analysis.termCount;
    input_.rows = data.valueStore.subspan(static_cast<std::size_t>(analysis.rowsStart), values);
    input_.rowWidth = analysis.termCount;
    input_.termOrder = data.termOrder.first(static_cast<std::size_t>(analysis.termCount));
    input_.casesLead = !analysis.controlsFirst;
    input_.tolerance = tolerance;
    input_.limits = data.limits;
    // Steps are halved where they would not climb exactly under the
    // extended limits; the default fits as it always did.
    input_.options.halveSteps = data.limits.extended;
    input_.options.penalty = penalty;
    // The extended mode judges on the data which terms are combinations of
    // the others, and keeps a term that the design's tolerance takes for
    // one while its information still has digits.
    if (data.limits.extended && judgement == Judgement::Made) {
      input_.pivots = kFinePivots;
      centred_ = centredData(input_);
      input_.centred = &centred_;
    }
  }
  AnalysisInput(const AnalysisInput&) = delete;
  AnalysisInput& operator=(const AnalysisInput&) = delete;

  const FitInput& input() const { return input_; }

 private:
  std::vector<std::int32_t> leading_;
  std::vector<std::int32_t> trailing_;
  CentredData centred_;
  FitInput input_;
};

}  // namespace

void fitAnalysis(const AnalysisData& data, double tolerance, FitResult& result, FitProgress* progress,
                 Penalty penalty) {
  const AnalysisInput analysis(data, tolerance, penalty);
  NewtonRaphsonFit(analysis.input(), result, progress);
}

double analysisLogLikelihood(const AnalysisData& data, std::span<const double> coefficients, Penalty penalty) {
  const AnalysisInput analysis(data, 0.0, penalty);
  return conditionalLogLikelihood(analysis.input(), coefficients);
}

ExactInference exactAnalysis(const AnalysisData& data, std::span<const std::int32_t> terms, double confidenceLevel,
                             std::uint64_t memoryCeiling, ExactProgress* progress) {
  const AnalysisInput analysis(data, 0.0);
  const ExactOptions options{confidenceLevel, memoryCeiling, data.limits.extended ? data.limits.threads : 1};
  return exactConditionalInference(analysis.input(), terms, options, progress);
}

std::vector<double> singleTermLrStatistics(const AnalysisData& data, std::span<const double> fitted) {
  // Both log-likelihoods are evaluated where the fit left the coefficients.
  // Climbing back to the maximum by Newton steps from coefficient K at 0
  // was only a way to reach the same number, and from far below the
  // maximum its steps could overshoot into nonsense.
  const auto p = static_cast<std::size_t>(data.analysis.termCount);
  const std::span<const double> maximumAt = fitted.first(p);
  const AnalysisInput analysis(data, 0.0);
  LikelihoodEvaluator likelihood(analysis.input());
  const double maximum = likelihood.logLikelihood(maximumAt);
  std::vector<double> statistics;
  statistics.reserve(p);
  std::vector<double> restricted(maximumAt.begin(), maximumAt.end());
  for (std::size_t k = 0; k < p; ++k) {
    std::copy(maximumAt.begin(), maximumAt.end(), restricted.begin());
    restricted[k] = 0.0;
    statistics.push_back(2.0 * (maximum - likelihood.logLikelihood(restricted)));
  }
  return statistics;
}

std::vector<TermTest> singleTermTests(const AnalysisData& data, double tolerance, Penalty penalty,
                                      const FitResult& fitted, HigherMaximum* higher) {
  const AnalysisInput analysis(data, tolerance, penalty);
  return testTerms(analysis.input(), fitted, higher);
}

std::vector<ProfileInterval> profileLikelihoodLimits(const AnalysisData& data, double tolerance, Penalty penalty,
                                                     const FitResult& fitted, double confidenceLevel,
                                                     HigherMaximum* higher) {
  const AnalysisInput analysis(data, tolerance, penalty);
  std::vector<ProfileInterval> limits = profileLimits(analysis.input(), fitted, confidenceLevel, higher);
  if (data.analysis.controlsFirst) {
    for (ProfileInterval& interval : limits) {
      const ProfileLimit lower = interval.lower;
      interval.lower = {-interval.upper.value, interval.upper.status};
      interval.upper = {-lower.value, lower.status};
    }
  }
  return limits;
}

SeparationResult analysisSeparation(const AnalysisData& data) {
  const AnalysisInput analysis(data, 0.0);
  SeparationResult result = findSeparation(analysis.input());
  if (data.analysis.controlsFirst) {
    for (std::int32_t& sign : result.infinite) sign = -sign;
    for (double& d : result.direction) d = -d;
  }
  return result;
}

std::uint64_t fitBytes(const AnalysisData& data, Penalty penalty) {
  const AnalysisInput analysis(data, 0.0, penalty, AnalysisInput::Judgement::Left);
  const FitInput& input = analysis.input();
  const std::uint64_t result = FitResult::bytesFor(input.termCount);
  const std::uint64_t fit = fitWorkspaceBytes(input);
  if (penalty != Penalty::Firth || input.termCount < 1) return result + fit;
  FitInput refit = input;
  std::vector<std::uint8_t> held(static_cast<std::size_t>(input.termCount), 0);
  held.front() = 1;
  refit.options.held = held;
  refit.options.halveSteps = true;
  return result + std::max(fit, result + fitWorkspaceBytes(refit));
}

}  // namespace pellucida
