#include "model/analysis_fit.h"

namespace pellucida {

namespace {

// The fit's view of the analysis set, with the group that leads within each
// stratum being the one under which the analysis was assembled.
class AnalysisInput {
 public:
  AnalysisInput(const AnalysisData& data, double tolerance) {
    const AnalysisSet& analysis = data.analysis;
    const auto strata = static_cast<std::size_t>(analysis.stratumCount);
    for (std::size_t i = 0; i < strata; ++i) {
      const StratumRow& row = analysis.strata.at(i);
      leading_.at(i) = analysis.controlsFirst ? row.controlCount : row.caseCount;
      trailing_.at(i) = analysis.controlsFirst ? row.caseCount : row.controlCount;
    }
    const auto values =
        static_cast<std::size_t>(analysis.completeRecords) * static_cast<std::size_t>(analysis.termCount);
    input_.stratumCount = analysis.stratumCount;
    input_.leadingCount = std::span<const std::int32_t>(leading_.data(), strata);
    input_.trailingCount = std::span<const std::int32_t>(trailing_.data(), strata);
    input_.recordCount = analysis.completeRecords;
    input_.termCount = analysis.termCount;
    input_.rows = data.valueStore.subspan(static_cast<std::size_t>(analysis.rowsStart), values);
    input_.termOrder = data.termOrder.first(static_cast<std::size_t>(analysis.termCount));
    input_.tolerance = tolerance;
  }
  AnalysisInput(const AnalysisInput&) = delete;
  AnalysisInput& operator=(const AnalysisInput&) = delete;

  const FitInput& input() const { return input_; }

 private:
  std::array<std::int32_t, kMaxStrata> leading_{};
  std::array<std::int32_t, kMaxStrata> trailing_{};
  FitInput input_;
};

}  // namespace

void fitAnalysis(const AnalysisData& data, double tolerance, FitResult& result, FitProgress* progress) {
  const AnalysisInput analysis(data, tolerance);
  NewtonRaphsonFit(analysis.input(), result, progress);
}

double analysisLogLikelihood(const AnalysisData& data, const std::array<double, kMaxTerms>& coefficients) {
  const AnalysisInput analysis(data, 0.0);
  return conditionalLogLikelihood(analysis.input(), coefficients);
}

}  // namespace pellucida
