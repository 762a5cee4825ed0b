#include "model/analysis_fit.h"

#include <array>
#include <span>

#include "estimation/newton_raphson_fit.h"
#include "session/session.h"

namespace pellucida {

void fitAnalysis(Session& session, FitResult& result, bool quiet, bool printIterations) {
  const AnalysisSet& analysis = session.analysis;
  std::array<std::int32_t, kMaxStrata> leading{};
  std::array<std::int32_t, kMaxStrata> trailing{};
  const auto strata = static_cast<std::size_t>(analysis.stratumCount);
  for (std::size_t i = 0; i < strata; ++i) {
    const StratumRow& row = analysis.strata.at(i);
    leading.at(i) = analysis.controlsFirst ? row.controlCount : row.caseCount;
    trailing.at(i) = analysis.controlsFirst ? row.caseCount : row.controlCount;
  }
  const auto values = static_cast<std::size_t>(analysis.completeRecords) * static_cast<std::size_t>(analysis.termCount);
  FitInput input;
  input.stratumCount = analysis.stratumCount;
  input.leadingCount = std::span<const std::int32_t>(leading.data(), strata);
  input.trailingCount = std::span<const std::int32_t>(trailing.data(), strata);
  input.recordCount = analysis.completeRecords;
  input.termCount = analysis.termCount;
  input.rows = std::span<const double>(session.valueStore).subspan(static_cast<std::size_t>(analysis.rowsStart), values);
  input.termOrder = std::span<const std::int32_t>(session.termOrder.data(), static_cast<std::size_t>(analysis.termCount));
  input.tolerance = session.tolerance;
  input.printIterations = printIterations;
  input.quiet = quiet;
  NewtonRaphsonFit(input, result, *session.resultsDestination);
}

Outcome fitOutcome(FitStatus status) {
  switch (status) {
    case FitStatus::Converged: return Outcome::success();
    case FitStatus::IterationLimit: return CommandError::DidNotConverge;
    case FitStatus::FactorisationFailed: return CommandError::NotInvertible;
    case FitStatus::SizeLimitExceeded: return CommandError::StratumTooLarge;
  }
  return CommandError::NotInvertible;
}

}  // namespace pellucida
