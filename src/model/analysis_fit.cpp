#include "model/analysis_fit.h"

#include <array>
#include <span>

#include "estimation/newton_raphson_fit.h"
#include "session/session.h"

namespace pellucida {

namespace {

// The fit's view of the analysis set, with the group that leads within each
// stratum being the one under which the analysis was assembled.
class AnalysisInput {
 public:
  AnalysisInput(const Session& session, bool quiet, bool printIterations) {
    const AnalysisSet& analysis = session.analysis;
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
    input_.rows =
        std::span<const double>(session.valueStore).subspan(static_cast<std::size_t>(analysis.rowsStart), values);
    input_.termOrder =
        std::span<const std::int32_t>(session.termOrder.data(), static_cast<std::size_t>(analysis.termCount));
    input_.tolerance = session.tolerance;
    input_.printIterations = printIterations;
    input_.quiet = quiet;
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

void fitAnalysis(Session& session, FitResult& result, bool quiet, bool printIterations) {
  const AnalysisInput analysis(session, quiet, printIterations);
  NewtonRaphsonFit(analysis.input(), result, *session.resultsDestination);
}

double analysisLogLikelihood(const Session& session, const std::array<double, kMaxTerms>& coefficients) {
  const AnalysisInput analysis(session, true, false);
  return conditionalLogLikelihood(analysis.input(), coefficients);
}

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

}  // namespace pellucida
