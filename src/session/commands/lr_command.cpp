// LR: a likelihood-ratio statistic for each coefficient of the fitted model.
#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <vector>

#include "model/analysis_fit.h"
#include "model/lr_table.h"
#include "session/commands/handlers.h"
#include "session/session.h"

namespace pellucida {

Outcome lrCommand(Session& session) {
  if (!session.baseModelFitted) return CommandError::NoBaseModel;
  const int p = session.analysis.termCount;
  if (p < 2) return CommandError::TooFewPredictors;

  // Both log-likelihoods are evaluated where ESTIMATE left the coefficients.
  // Climbing back to the maximum by Newton steps from coefficient K at 0
  // was only a way to reach the same number, and from far below the
  // maximum its steps could overshoot into nonsense.
  const AnalysisData data{session.analysis, session.valueStore, session.termOrder, session.limits};
  const auto logLikelihood = [&](std::span<const double> coefficients) {
    return analysisLogLikelihood(data, coefficients);
  };
  const std::span<const double> fitted =
      std::span<const double>(session.lastFit.coefficients).first(static_cast<std::size_t>(p));
  // Every statistic before the first line, so that memory the system
  // refuses for the evaluation (the recursion's working space of a large
  // stratum) leaves a message rather than half a table.
  std::vector<double> statistics;
  try {
    statistics.reserve(static_cast<std::size_t>(p));
    const double maximum = logLikelihood(fitted);
    std::vector<double> restricted(fitted.begin(), fitted.end());
    for (int k = 1; k <= p; ++k) {
      std::copy(fitted.begin(), fitted.end(), restricted.begin());
      restricted.at(static_cast<std::size_t>(k - 1)) = 0.0;
      statistics.push_back(2.0 * (maximum - logLikelihood(restricted)));
    }
  } catch (const std::bad_alloc&) {
    sayDataSetTooLarge(session);
    return Outcome::success();
  }

  printLrTable(session.model, session.analysis.directory, statistics, *session.resultsDestination);
  return Outcome::success();
}

}  // namespace pellucida
