// LR: a likelihood-ratio statistic for each coefficient of the fitted model.
#include "model/analysis_fit.h"
#include "model/fit_report.h"
#include "report/probability_functions.h"
#include "session/commands/handlers.h"
#include "session/session.h"

namespace pellucida {

Outcome lrCommand(Session& session) {
  static const LineLayout kHeading(R"((/, " H0:  coeff = 0    lr statistic (1 df)    P-value"))");
  static const LineLayout kLeadingFactor(R"((2X, 12A1, "*"))");
  static const LineLayout kRow(R"((2X, 12A1, 1X, F15.4, F17.4))");
  if (!session.baseModelFitted) return CommandError::NoBaseModel;
  const int p = session.analysis.termCount;
  if (p < 2) return CommandError::TooFewPredictors;

  OutputUnit& results = *session.resultsDestination;
  writeLines(results, kHeading);
  TermLabels labels(session.model);
  for (int k = 1; k <= p; ++k) {
    // Refit from the maximum with coefficient k set to 0: the rise back to
    // the maximum is half the statistic.
    FitResult refit = session.lastFit;
    refit.coefficients.at(static_cast<std::size_t>(k - 1)) = 0.0;
    fitAnalysis(session, refit, true, false);
    session.lastFit.coefficients = refit.coefficients;
    session.lastFit.covariance = refit.covariance;
    session.lastFit.status = refit.status;
    if (const Outcome outcome = fitOutcome(refit.status); outcome.failed()) return outcome;
    const double statistic = refit.lrStatistic;
    const VariableDirectory& fitted = session.analysis.directory;
    const int name = labels.next(results, fitted, kLeadingFactor);
    writeLines(results, kRow, {Letters{nameText(fitted.name(name))}, statistic, chiSquareTail(statistic, 1)});
  }
  return Outcome::success();
}

}  // namespace pellucida
