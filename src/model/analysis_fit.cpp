#include "model/analysis_fit.h"

#include <algorithm>
#include <vector>

#include "estimation/fit/aliased_terms.h"
#include "estimation/likelihood/recursive_likelihood.h"
#include "estimation/likelihood/strata_blocks.h"

namespace pellucida {

namespace {

// The fit's view of the analysis set, with the group that leads within each
// stratum being the one under which the analysis was assembled.
class AnalysisInput {
 public:
  AnalysisInput(const AnalysisData& data, double tolerance, Penalty penalty = Penalty::None) {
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
    if (data.limits.extended) {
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

std::uint64_t fitWorkspaceBytes(const AnalysisSet& analysis, Penalty penalty, std::int32_t threads) {
  const bool firth = penalty == Penalty::Firth;
  std::uint64_t largestSmallerGroup = 0;
  std::uint64_t records = 0;
  for (std::int32_t i = 0; i < analysis.stratumCount; ++i) {
    const StratumRow& row = analysis.strata.at(static_cast<std::size_t>(i));
    records += static_cast<std::uint64_t>(row.caseCount) + static_cast<std::uint64_t>(row.controlCount);
    if (row.caseCount + static_cast<std::int64_t>(row.controlCount) > kMaxStratumSize) {
      largestSmallerGroup =
          std::max(largestSmallerGroup, static_cast<std::uint64_t>(std::min(row.caseCount, row.controlCount)));
    }
  }
  const auto p = static_cast<std::uint64_t>(std::max(analysis.termCount, 0));
  const std::uint64_t packed = p * (p + 1) / 2;
  // The recursion's working space for its largest set; the fit's own
  // vectors: the coefficients, the covariance, the score and the
  // information, and four of p; and per stratum its start and what the fit
  // found of its values.
  const std::uint64_t recursion =
      largestSmallerGroup == 0
          ? 0
          : RecursionWorkspace::bytesFor(static_cast<std::int32_t>(largestSmallerGroup), static_cast<std::int32_t>(p),
                                         firth);
  const auto strata = static_cast<std::uint64_t>(std::max(analysis.stratumCount, 0));
  // Under Firth's penalty, the third moments, the information's factor,
  // its inverse and the restricted information of the tests, and three of
  // p; for Newton's step, the differences of the penalised score (p by p),
  // three packed (the inverse information at a moved point, the curvature
  // and its inverse) and three of p.
  const std::uint64_t third = p * (p + 1) * (p + 2) / 6;
  const std::uint64_t penalised = firth ? (third + p * p + 6 * packed + 6 * p) * 8 : 0;
  // Shared among threads, a working space of the recursion for each, and
  // totals for each block of the strata.
  const std::uint64_t blockCount = records / kRecordsPerBlock + 1;
  const std::uint64_t sharing = std::min(static_cast<std::uint64_t>(std::max(threads, 1)), blockCount);
  const std::uint64_t blocks = sharing > 1 ? blockCount * (1 + p + packed + (firth ? third : 0) + 16) * 8 : 0;
  return recursion * sharing + blocks + (2 * packed + 6 * p) * 8 + strata * (4 + 8) + penalised;
}

}  // namespace pellucida
