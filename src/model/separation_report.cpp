#include "model/separation_report.h"

#include <algorithm>

#include "model/fit_report.h"
#include "report/results_layouts.h"

namespace pellucida {

void printSeparation(const ModelSpec& model, const VariableDirectory& directory, std::span<const std::int32_t> infinite,
                     OutputUnit& destination) {
  const ResultsLayouts& lines = resultsLayouts();
  writeLines(destination, lines.emptyLine);
  writeLines(destination, lines.separated.layout);
  // The model, as the report would have named it, so that the results
  // tell every term and not only those that go to infinity.
  writeLines(destination, lines.emptyLine);
  writeLines(destination, lines.dependent.layout, {Letters{nameText(directory.name(model.responseVariable))}});
  writeLines(destination, lines.emptyLine);
  writeLines(destination, lines.separatedModel.layout);
  TermLabels modelLabels(model);
  for (std::size_t k = 0; k < infinite.size(); ++k) {
    const int name = modelLabels.next(destination, directory, lines.leadingFactor.layout);
    writeLines(destination, lines.modelTerm.layout, {Letters{nameText(directory.name(name))}});
  }
  // A term merely without a finite limit of its own is not named: only
  // those that go to infinity whichever way the likelihood is climbed.
  const bool named = std::any_of(infinite.begin(), infinite.end(), [](std::int32_t sign) { return sign != 0; });
  writeLines(destination, (named ? lines.separatedTerms : lines.separatedCombination).layout);
  TermLabels labels(model);
  for (const std::int32_t sign : infinite) {
    if (sign == 0) {
      labels.skip();
      continue;
    }
    const int name = labels.next(destination, directory, lines.leadingFactor.layout);
    writeLines(destination, (sign > 0 ? lines.infinitePlus : lines.infiniteMinus).layout,
               {Letters{nameText(directory.name(name))}});
  }
  writeLines(destination, lines.firthAdvice.layout);
}

}  // namespace pellucida
