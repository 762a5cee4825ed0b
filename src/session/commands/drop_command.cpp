// DROP (under the extended limits alone): for each term of the fitted
// model, the likelihood-ratio test of its coefficient being 0.
#include <new>
#include <vector>

#include "model/analysis_fit.h"
#include "model/drop_table.h"
#include "session/commands/handlers.h"
#include "session/session.h"

namespace pellucida {

Outcome dropCommand(Session& session) {
  if (!session.baseModelFitted) return CommandError::NoBaseModel;
  if (session.analysis.termCount < 1) return CommandError::DropWithoutTerms;

  // Every refit before the first line, so that memory the system refuses
  // leaves a message rather than half a table.
  const AnalysisData data{session.analysis, session.valueStore, session.termOrder, session.limits};
  std::vector<TermTest> tests;
  try {
    tests = singleTermTests(data, session.tolerance, session.fittedPenalty, session.lastFit);
  } catch (const std::bad_alloc&) {
    sayDataSetTooLarge(session);
    return Outcome::success();
  }

  printDropTable(session.model, session.analysis.directory, session.fittedPenalty, tests,
                 *session.resultsDestination);
  return Outcome::success();
}

}  // namespace pellucida
