// LR: a likelihood-ratio statistic for each coefficient of the fitted model.
#include <new>
#include <vector>

#include "model/analysis_fit.h"
#include "model/lr_table.h"
#include "session/commands/handlers.h"
#include "session/session.h"

namespace pellucida {

Outcome lrCommand(Session& session) {
  if (!session.baseModelFitted) return CommandError::NoBaseModel;
  // Its statistics keep the other coefficients where the fit left them,
  // which means nothing for a penalised fit: DROP tests those.
  if (session.fittedPenalty == Penalty::Firth) return CommandError::LrAfterFirth;
  const int p = session.analysis.termCount;
  if (p < 2) return CommandError::TooFewPredictors;

  // Every statistic before the first line, so that memory the system
  // refuses for the evaluation (the recursion's working space of a large
  // stratum) leaves a message rather than half a table.
  const AnalysisData data{session.analysis, session.valueStore, session.termOrder, session.limits};
  std::vector<double> statistics;
  try {
    statistics = singleTermLrStatistics(data, session.lastFit.coefficients);
  } catch (const std::bad_alloc&) {
    sayDataSetTooLarge(session);
    return Outcome::success();
  }

  printLrTable(session.model, session.analysis.directory, statistics, *session.resultsDestination);
  return Outcome::success();
}

}  // namespace pellucida
