/*
 * Writes DROP's table as a blank line, the heading chosen by the penalty, the column titles, then
 * one row per test, naming each row through a TermLabels that walks the model's terms.
 */
#include "model/drop_table.h"

#include "model/fit_report.h"
#include "report/results_layouts.h"

namespace pellucida {

void printDropTable(const ModelSpec& model, const VariableDirectory& directory, Penalty penalty,
                    std::span<const TermTest> tests, OutputUnit& destination) {
  const ResultsLayouts& lines = resultsLayouts();
  writeLines(destination, lines.emptyLine);
  writeLines(destination, (penalty == Penalty::Firth ? lines.dropPenalisedHeading : lines.dropHeading).layout);
  writeLines(destination, lines.dropTitles.layout);
  TermLabels labels(model);
  for (const TermTest& test : tests) {
    // Each call to next steps to the following term and may write its leading-factor lines first,
    // so the tests must come in the model's term order.
    const Letters name{nameText(directory.name(labels.next(destination, directory, lines.dropLeadingFactor.layout)))};
    if (test.status == FitStatus::Converged) {
      writeLines(destination, lines.dropRow.layout, {name, test.statistic, test.pValue});
    } else {
      writeLines(destination, lines.dropFailed.layout, {name});
    }
  }
}

}  // namespace pellucida
