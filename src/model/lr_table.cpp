#include "model/lr_table.h"

#include <cmath>

#include "model/fit_report.h"
#include "report/probability_functions.h"
#include "report/results_layouts.h"

namespace pellucida {

void printLrTable(const ModelSpec& model, const VariableDirectory& directory, std::span<const double> statistics,
                  OutputUnit& destination) {
  const ResultsLayouts& lines = resultsLayouts();
  writeLines(destination, lines.emptyLine);
  writeLines(destination, lines.lrHeading.layout);
  TermLabels labels(model);
  for (const double statistic : statistics) {
    // A statistic that is not a number has no P value either: both print
    // as asterisks.
    const double pValue = std::isnan(statistic) ? statistic : chiSquareTail(statistic, 1);
    const int name = labels.next(destination, directory, lines.lrLeadingFactor.layout);
    writeLines(destination, lines.lrRow.layout, {Letters{nameText(directory.name(name))}, statistic, pValue});
  }
}

}  // namespace pellucida
